#pragma once
// The note every start must pass: it accepts itself after a time-out, and dismissing it before
// (Escape) gives a result other than Accepted.
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

class DisclaimerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 4000;

    explicit DisclaimerDialog(QWidget* parent = nullptr, int timeout_ms = DEFAULT_TIMEOUT_MS);

    // internal
    // Places the dialog in the middle of the parent's screen (the primary one while the parent
    // has no native window yet); failures are logged and leave the position to the platform.
    void _centre_on_screen();
    const QTimer& _timer() const { return timer_; }

private:
    QTimer timer_;
};
