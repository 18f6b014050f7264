#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

// A short message at the bottom of `context`'s window for 4 s, above any dialog; a new one
// replaces the one shown.
void showSnackbar(QWidget* context, const QString& text);

// The feedback form: category, rating and message, posted to the server.
class FeedbackDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxMessageLength = 1000;
    static constexpr int kMinMessageLength = 5;

    explicit FeedbackDialog(QWidget* parent = nullptr);

    // The body of the post, keys in the server's order.
    QByteArray requestBody(const QString& message) const;
    QCoro::Task<> submitFeedback();
    bool isSending() const { return m_sending; }

    QComboBox* categoryBox() const { return m_category; }
    QComboBox* ratingBox() const { return m_rating; }
    QPlainTextEdit* messageField() const { return m_message; }
    QLabel* counter() const { return m_counter; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* sendButton() const { return m_send; }

private:
    void limitMessage();
    void setSending(bool sending);

    QComboBox* m_category;
    QComboBox* m_rating;
    QPlainTextEdit* m_message;
    QLabel* m_counter;
    QPushButton* m_cancel;
    QPushButton* m_send;
    QString m_lastMessage;
    bool m_sending = false;
};

QCoro::Task<> showFeedbackDialog(QWidget* context);

} // namespace kivo
