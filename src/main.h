#pragma once
// The start-up and exit sequences of the program.
#include <QtCore/QtGlobal>
#include <QtWidgets/QApplication>

class QSplashScreen;

namespace quenmira_main {

inline constexpr quint16 SINGLE_INSTANCE_PORT = 47291;

// Holds 127.0.0.1:47291 for the life of the process; nothing is ever accepted on it.
class SingleInstanceLock {
public:
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();
    // The bound, listening socket (backlog 1), or nullptr when the port is taken.
    static SingleInstanceLock* acquire();

private:
    explicit SingleInstanceLock(qintptr fd) : fd_(fd) {}
    qintptr fd_;
};

// The Qt application: the last-resort handler for errors escaping event and signal handlers,
// and the owner of the single-instance lock.
class QuenmiraApplication : public QApplication {
public:
    QuenmiraApplication(int& argc, char** argv);
    ~QuenmiraApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
    void hold_lock(SingleInstanceLock* lock) { lock_ = lock; }

private:
    SingleInstanceLock* lock_ = nullptr;
};

// Runs start-up, the event loop and the shut-down steps; returns the process exit code.
int main(int argc, char** argv);
// Flushes the output streams and shuts logging down, then ends the process with `code`.
[[noreturn]] void exit_sequence(int code);

// The per-user environment file (config::user_env_file) receives a copy of ".env.example",
// readable by its owner only, when it does not exist yet.
void bootstrap_environment();
// nullptr when the port is taken (the caller then ends with code 0).
SingleInstanceLock* ensure_single_instance();
// Style, palette, progress-bar style sheet, names and icon.
void apply_application_look(QApplication& app);

// The platform's database clean-up, run at most once per object: on Windows only a log line,
// elsewhere dispose_db with failures logged.
class DbCleanup {
public:
    void run();
    bool done() const { return done_; }

private:
    bool done_ = false;
};

// internal
// Closes the splash if there is one; errors are ignored.
void close_splash(QSplashScreen* splash);
// Runs the disclaimer modally over `window`; true when it ended Accepted (it accepts itself
// after timeout_ms).
bool _disclaimer_gate(QWidget* window, int timeout_ms);
// Start-up once the databases are open: builds the main window, runs the disclaimer gate, shows
// the window and runs the event loop, then deletes the window. Returns the exit code (0 when the
// disclaimer was dismissed). `cleanup` runs on every path.
int _run_library_window(QApplication& app, QSplashScreen* splash, DbCleanup& cleanup, int disclaimer_timeout_ms = 4000);
// Unix: SIGTERM closes every window and ends the event loop, like a normal quit.
void install_termination_handler(QApplication& app);

}  // namespace quenmira_main
