#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace kivo {

class Navigator;

// What a route ends with: a value, or none when it was dismissed (a tap on the barrier,
// Escape, the navigator going away) without one.
using RouteResult = std::optional<QVariant>;

namespace detail {
// Outlives the route, so a caller still waiting after the route's widget is gone gets its
// result instead of a dangling pointer.
struct RouteState {
    bool finished = false;
    RouteResult result;
    std::vector<std::coroutine_handle<>> waiters;
};
} // namespace detail

// One entry of a navigator: a page on the stack or a modal above it. It finishes once;
// after that its widget is removed and deleted later.
class Route : public QObject {
    Q_OBJECT
public:
    ~Route() override;

    QWidget* widget() const { return m_widget; }
    bool isModal() const { return m_modal; }
    bool isFinished() const { return m_state->finished; }

    // Ends the route with `value`. Does nothing when it already ended.
    void complete(QVariant value = {});
    // Ends the route with none.
    void dismiss();

    // Completes when the route ends; safe to await after the route object is gone.
    QCoro::Task<RouteResult> result();

    // The route whose widget is `widget` or one of its ancestors; null when none.
    static Route* of(const QWidget* widget);

Q_SIGNALS:
    void finished(const kivo::RouteResult& result);

private:
    friend class Navigator;
    Route(Navigator* navigator, QWidget* widget, bool modal);
    std::function<void(QWidget*)> m_outTransition;
    void finish(RouteResult result);

    QPointer<Navigator> m_navigator;
    QPointer<QWidget> m_widget;
    bool m_modal;
    std::shared_ptr<detail::RouteState> m_state;
};

struct ModalOptions {
    // A tap on the barrier (outside the content) and Escape end the modal with none.
    bool barrierDismissible = true;
    QColor barrierColor = QColor(0, 0, 0, 138);
    Qt::Alignment alignment = Qt::AlignCenter;
    // What assistive tools read for the barrier.
    QString barrierLabel;
    // When set, a tap on the barrier or Escape calls this instead of ending the route at
    // once: a dialog with a closing animation ends its route itself when that is done.
    std::function<void()> onDismissRequest;
    // When set, the barrier's colour is drawn at this share of its opacity (0..1), so it can
    // fade with its dialog; the dialog repaints the barrier as the value changes.
    std::function<double()> barrierOpacity;
};

// The application's page stack and modal routes. Pages fill the navigator, the top one
// shown; modals lie above all pages on a barrier that blocks input to what is below.
// Routes take ownership of their widgets.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator that holds `widget` (walking up its parents); null when none.
    static Navigator* of(const QWidget* widget);
    // The outermost navigator above `widget`: dialogs and whole-window pages go there, not
    // into a page's own nested navigator.
    static Navigator* rootOf(const QWidget* widget);

    // Replaces every page with `page` (open modals stay); earlier pages end with none.
    Route* setRoot(QWidget* page);
    // Pushes a page above the current one.
    Route* push(QWidget* page);
    // Pushes a page and completes with the value it is popped with.
    QCoro::Task<RouteResult> pushForResult(QWidget* page);

    // A route's own transitions in place of the application's one: `in` runs when the
    // page is pushed, `out` with the page just before it leaves (to animate a still of it).
    struct RouteTransitions {
        std::function<void(QWidget* incoming)> in;
        std::function<void(QWidget* outgoing)> out;
    };
    Route* push(QWidget* page, RouteTransitions transitions);
    QCoro::Task<RouteResult> pushForResult(QWidget* page, RouteTransitions transitions);
    // Ends the top modal when there is one, else the top page unless it is the only one.
    // Returns false when there was nothing to pop.
    bool pop(QVariant result = {});
    bool canPop() const;

    // Shows `content` as a modal route.
    Route* openModal(QWidget* content, ModalOptions options = {});
    // Shows `content` as a modal route and completes with its result, or none on a tap on
    // the barrier.
    QCoro::Task<RouteResult> showModal(QWidget* content, ModalOptions options = {});

    // Runs for every page pushed above another (not for the root page): the place where
    // the application installs its one page transition.
    using PageTransition = std::function<void(QWidget* incoming)>;
    void setPageTransition(PageTransition transition) { m_pageTransition = std::move(transition); }

    QWidget* currentPage() const;
    int pageCount() const;
    int modalCount() const;
    Route* topModal() const;

Q_SIGNALS:
    void routesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Route;
    void removeRoute(Route* route);

    QStackedLayout* m_stack;
    QList<Route*> m_pages;
    QList<Route*> m_modals;
    PageTransition m_pageTransition;
};

// A handle on the application navigator that other views get before the navigator exists
// (dialogs opened from outside the page tree).
class NavigatorKey {
public:
    Navigator* current() const { return m_navigator.data(); }
    void attach(Navigator* navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

} // namespace kivo
