/*
 * Manages a stack of pages and a list of modals above them, each wrapped in a Route that finishes
 * once and shares a RouteState with any coroutine awaiting it. Finishing a route records its
 * result, queues the waiters' resumption and emits finished. It then asks the navigator to remove
 * it, which tears down the widget (and, for a modal, its barrier) and restores the current page
 * and focus. Barriers are children of the navigator but sit outside its layout, so the navigator's
 * own event filter keeps them sized.
 */
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include <utility>
#include <vector>

namespace kivo {

namespace {

// The waiters of a route, resumed from the event loop rather than from inside complete():
// complete() usually runs in a click handler of the widget that is about to be deleted.
struct RouteAwaiter {
    std::shared_ptr<detail::RouteState> state;

    // A route that has already ended never suspends; its stored result is read at once.
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    RouteResult await_resume() const { return state->result; }
};

// The layer a modal lies on: paints the barrier, takes every click outside the content and
// keeps the pages below from receiving pointer input.
class ModalBarrier : public QWidget {
public:
    // Adding the content to the barrier's layout makes the barrier its parent. removeRoute and the
    // resize filter find the barrier that way.
    ModalBarrier(QWidget* parent, QWidget* content, const ModalOptions& options)
        : QWidget(parent), m_content(content), m_options(options) {
        setAttribute(Qt::WA_NoSystemBackground);
        // Lets the barrier itself hold focus when the content has nothing focusable, so Escape
        // still reaches keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(content, 0, options.alignment);
    }

    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = m_options.barrierColor;
        // The callback scales the colour's own alpha: the default alpha of 138 out of 255, at
        // opacity 0.5, paints about 69.
        if (m_options.barrierOpacity) {
            color.setAlphaF(
                float(color.alphaF() * std::clamp(m_options.barrierOpacity(), 0.0, 1.0)));
        }
        painter.fillRect(rect(), color);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Clicks inside the content that its widgets ignore propagate up to here.
        if (m_content && m_content->geometry().contains(event->position().toPoint())) {
            event->accept();
            return;
        }
        // Accepted in every case, so a press outside the content never propagates past the
        // barrier.
        event->accept();
        if (m_options.barrierDismissible && onDismiss) {
            onDismiss();
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            if (m_options.barrierDismissible && onDismiss) {
                onDismiss();
            }
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QPointer<QWidget> m_content;
    ModalOptions m_options;
};

void resumeWaiters(detail::RouteState& state) {
    // The list is emptied before anything is resumed. Each resume is posted to the event loop, so
    // the awaiting coroutine continues only after the current handler returns.
    for (auto waiter : std::exchange(state.waiters, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace

Route::Route(Navigator* navigator, QWidget* widget, bool modal)
    : QObject(navigator), m_navigator(navigator), m_widget(widget), m_modal(modal),
      m_state(std::make_shared<detail::RouteState>()) {}

Route::~Route() {
    // A route torn down with its navigator still answers whoever waits for it.
    if (!m_state->finished) {
        // The result stays empty, so waiters get none. No finished signal is emitted and
        // removeRoute is not called.
        m_state->finished = true;
        resumeWaiters(*m_state);
    }
}

void Route::complete(QVariant value) {
    finish(std::move(value));
}

void Route::dismiss() {
    finish(std::nullopt);
}

void Route::finish(RouteResult result) {
    // A second complete or dismiss is ignored, so the first result wins and removeRoute runs once.
    if (m_state->finished) {
        return;
    }
    m_state->finished = true;
    m_state->result = std::move(result);
    resumeWaiters(*m_state);
    // Emitted before removal, so slots still find the widget in place.
    Q_EMIT finished(m_state->result);
    if (m_navigator) {
        m_navigator->removeRoute(this);
    }
}

QCoro::Task<RouteResult> Route::result() {
    // A named awaiter: `this` may be gone when the wait ends, and g++ 12 mishandles the
    // lifetime of non-trivial awaiter temporaries.
    RouteAwaiter awaiter{m_state};
    RouteResult result = co_await awaiter;
    co_return result;
}

Route* Route::of(const QWidget* widget) {
    // Starts at `widget` itself and climbs. The first level with an unfinished route wins, and the
    // search stops as soon as no navigator lies above the current widget.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const Navigator* navigator = Navigator::of(w);
        if (!navigator) {
            return nullptr;
        }
        // Routes are created as direct children of their navigator. Finished routes still waiting
        // for deleteLater are skipped.
        for (Route* route : navigator->findChildren<Route*>(Qt::FindDirectChildrenOnly)) {
            if (route->widget() == w && !route->isFinished()) {
                return route;
            }
        }
    }
    return nullptr;
}

Navigator::Navigator(QWidget* parent) : QWidget(parent) {
    auto* pages = new QWidget(this);
    m_stack = new QStackedLayout(pages);
    m_stack->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);
    // The navigator watches its own resizes so it can stretch modal barriers, which lie outside
    // its layout.
    installEventFilter(this);
}

Navigator::~Navigator() {
    // Waiters get none; widgets go with us as children.
    const auto routes = m_modals + m_pages;
    m_modals.clear();
    m_pages.clear();
    for (Route* route : routes) {
        // A QPointer only clears once QObject's destructor runs, after this body. Nulling it by
        // hand keeps dismiss from calling removeRoute on a navigator being destroyed.
        route->m_navigator = nullptr;
        route->dismiss();
    }
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            return navigator;
        }
    }
    return nullptr;
}

Navigator* Navigator::rootOf(const QWidget* widget) {
    Navigator* navigator = of(widget);
    // Each step looks for a navigator above the current one's parent; the last one found is the
    // outermost.
    while (navigator && navigator->parentWidget()) {
        Navigator* outer = of(navigator->parentWidget());
        if (!outer) {
            break;
        }
        navigator = outer;
    }
    return navigator;
}

Route* Navigator::setRoot(QWidget* page) {
    // Old pages are copied and the new page is pushed first, so the stack is never empty while
    // they are dismissed. Because earlier pages are still present during that push, the page
    // transition runs.
    const auto old = m_pages;
    Route* route = push(page);
    for (Route* earlier : old) {
        earlier->dismiss();
    }
    return route;
}

Route* Navigator::push(QWidget* page) {
    auto* route = new Route(this, page, false);
    m_pages.append(route);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // The root page gets no transition. Pushing onto one page makes the count 2 and runs it.
    if (m_pageTransition && m_pages.size() > 1) {
        m_pageTransition(page);
    }
    Q_EMIT routesChanged();
    return route;
}

QCoro::Task<RouteResult> Navigator::pushForResult(QWidget* page) {
    Route* route = push(page);
    co_return co_await route->result();
}

Route* Navigator::push(QWidget* page, RouteTransitions transitions) {
    auto* route = new Route(this, page, false);
    route->m_outTransition = std::move(transitions.out);
    m_pages.append(route);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // The route's own in-transition replaces the navigator's one and runs even for the first page.
    if (transitions.in) {
        transitions.in(page);
    }
    Q_EMIT routesChanged();
    return route;
}

QCoro::Task<RouteResult> Navigator::pushForResult(QWidget* page, RouteTransitions transitions) {
    Route* route = push(page, std::move(transitions));
    co_return co_await route->result();
}

bool Navigator::pop(QVariant result) {
    // Modals are popped before pages. A lone page is never popped, so one page with no modal
    // returns false.
    if (!m_modals.isEmpty()) {
        m_modals.last()->complete(std::move(result));
        return true;
    }
    if (m_pages.size() > 1) {
        m_pages.last()->complete(std::move(result));
        return true;
    }
    return false;
}

bool Navigator::canPop() const {
    return !m_modals.isEmpty() || m_pages.size() > 1;
}

Route* Navigator::openModal(QWidget* content, ModalOptions options) {
    auto* barrier = new ModalBarrier(this, content, options);
    barrier->setAccessibleName(options.barrierLabel);
    auto* route = new Route(this, content, true);
    if (options.onDismissRequest) {
        barrier->onDismiss = options.onDismissRequest;
    } else {
        // Held through QPointer, so a dismissal after the route is deleted does nothing.
        barrier->onDismiss = [route = QPointer<Route>(route)] {
            if (route) {
                route->dismiss();
            }
        };
    }
    m_modals.append(route);
    barrier->setGeometry(rect());
    barrier->show();
    barrier->raise();
    // Keyboard input belongs to the modal, not to the page below it.
    QWidget* focusTarget = content;
    // Prefers the first focusable widget inside the content, then the content itself, and finally
    // the barrier.
    if (QWidget* next = content->nextInFocusChain();
        next && content->isAncestorOf(next) && next->focusPolicy() != Qt::NoFocus) {
        focusTarget = next;
    }
    if (focusTarget->focusPolicy() == Qt::NoFocus) {
        focusTarget = barrier;
    }
    focusTarget->setFocus(Qt::OtherFocusReason);
    Q_EMIT routesChanged();
    return route;
}

QCoro::Task<RouteResult> Navigator::showModal(QWidget* content, ModalOptions options) {
    Route* route = openModal(content, options);
    co_return co_await route->result();
}

QWidget* Navigator::currentPage() const {
    return m_pages.isEmpty() ? nullptr : m_pages.last()->widget();
}

int Navigator::pageCount() const {
    return int(m_pages.size());
}

int Navigator::modalCount() const {
    return int(m_modals.size());
}

Route* Navigator::topModal() const {
    return m_modals.isEmpty() ? nullptr : m_modals.last();
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Resize) {
        for (Route* route : std::as_const(m_modals)) {
            if (route->widget() && route->widget()->parentWidget()) {
                route->widget()->parentWidget()->setGeometry(rect());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Navigator::removeRoute(Route* route) {
    QWidget* widget = route->widget();
    if (route->isModal()) {
        m_modals.removeOne(route);
        // Deleting the barrier later also deletes the content inside it.
        if (widget && widget->parentWidget() && widget->parentWidget() != this) {
            QWidget* barrier = widget->parentWidget();
            barrier->hide();
            barrier->deleteLater();
        }
        // Focus returns to the next modal down or, when none is left, to the current page.
        if (!m_modals.isEmpty() && m_modals.last()->widget()) {
            m_modals.last()->widget()->setFocus(Qt::OtherFocusReason);
        } else if (QWidget* page = currentPage()) {
            page->setFocus(Qt::OtherFocusReason);
        }
    } else {
        m_pages.removeOne(route);
        // Runs while the page is still visible in the stack, so it can capture the page before it
        // is hidden.
        if (widget && route->m_outTransition && widget->isVisible()) {
            route->m_outTransition(widget);
        }
        if (widget) {
            m_stack->removeWidget(widget);
            widget->hide();
            widget->deleteLater();
        }
        if (QWidget* page = currentPage()) {
            m_stack->setCurrentWidget(page);
        }
    }
    // Deleted later because removeRoute runs from inside this route's own finish call.
    route->deleteLater();
    Q_EMIT routesChanged();
}

} // namespace kivo
