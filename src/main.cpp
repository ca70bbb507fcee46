#include "main.h"

#include "config.h"
#include "modules/ai_client.h"
#include "modules/db_handler.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/notes.h"
#include "modules/page_text_store.h"
#include "ui/disclaimer_dialog.h"
#include "ui/main_window.h"
#include "ui/splash.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSocketNotifier>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtWidgets/QSplashScreen>
#include <QtWidgets/QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#endif

namespace quenmira_main {

SingleInstanceLock::~SingleInstanceLock()
{
#if defined(Q_OS_WIN)
    closesocket(SOCKET(fd_));
#else
    ::close(int(fd_));
#endif
}

SingleInstanceLock* SingleInstanceLock::acquire()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SINGLE_INSTANCE_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#if defined(Q_OS_WIN)
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return nullptr;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return nullptr;
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 1) != 0) {
        closesocket(s);
        return nullptr;
    }
    return new SingleInstanceLock(qintptr(s));
#else
    // Not inherited by programs we start (PDF viewers), or they would hold the lock.
#if defined(SOCK_CLOEXEC)
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
    if (fd < 0) return nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new SingleInstanceLock(qintptr(fd));
#endif
}

QuenmiraApplication::QuenmiraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QuenmiraApplication::~QuenmiraApplication()
{
    delete lock_;
}

bool QuenmiraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        logging::error_with_trace(QStringLiteral("Uncaught exception"), std::current_exception());
        return false;
    }
}

void bootstrap_environment()
{
    // The copy goes where the program reads per-user variables at start: a key written into it
    // takes effect at the next start on every platform (a copy in the data directory was never
    // read on Linux).
    const QString target = config::user_env_file();
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo::exists(target)) return;
    const QString example = QDir(config::ROOT_DIR()).filePath(QStringLiteral(".env.example"));
    if (!QFileInfo::exists(example)) {
        logging::warning(QStringLiteral(".env.example not found, no .env created."));
        return;
    }
    QFile source(example);
    if (!source.open(QIODevice::ReadOnly)) {
        logging::warning(logging::fmt("Could not read %s: %s", example, source.errorString()));
        return;
    }
    // The file invites an API key, so only its owner may read it, from its first byte on.
    QString error;
    if (file_writer::write_private_file_atomically(target, source.readAll(), &error))
        logging::info(logging::fmt("Created default .env at %s", target));
    else
        logging::warning(logging::fmt("Could not create %s: %s", target, error));
}

SingleInstanceLock* ensure_single_instance()
{
    return SingleInstanceLock::acquire();
}

void apply_application_look(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(245, 245, 245));
    p.setColor(QPalette::WindowText, QColor(0, 0, 0));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, QColor(240, 240, 240));
    p.setColor(QPalette::Text, QColor(0, 0, 0));
    p.setColor(QPalette::Button, QColor(245, 245, 245));
    p.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    // setColor(role, colour) paints every colour group, so disabled text would be as black as
    // enabled text; disabled entries keep Fusion's grey.
    const QColor disabled_text(120, 120, 120);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled_text);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(245, 245, 245));
    app.setPalette(p);
    app.setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: transparent; min-height: 4px; max-height: 4px; "
                       "text-align: center; }\n"
                       "QProgressBar::chunk { background-color: #F39C12; width: 1px; }"));
    QApplication::setOrganizationName(config::ORG_NAME);
    QApplication::setApplicationName(config::APP_NAME);
    QApplication::setWindowIcon(QIcon(config::ICON_FILE()));
}

void DbCleanup::run()
{
    if (done_) return;
    done_ = true;
    if (config::IS_WIN) {
        logging::info(QStringLiteral("Skipping explicit database dispose on Windows."));
        return;
    }
    try {
        db_handler::dispose_db();
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Database shutdown cleanup failed."), e);
    }
}

void close_splash(QSplashScreen* splash)
{
    try {
        if (splash) splash->close();
    } catch (...) {
        // A splash that cannot close is no reason to stop the start or the exit.
    }
}

bool _disclaimer_gate(QWidget* window, int timeout_ms)
{
    DisclaimerDialog disclaimer(window, timeout_ms);
    return disclaimer.exec() == QDialog::Accepted;
}

int _run_library_window(QApplication& app, QSplashScreen* splash, DbCleanup& cleanup, int disclaimer_timeout_ms)
{
    // Built, but not shown until the disclaimer is accepted; the article list is read while the
    // disclaimer shows, so that a large library is in the table when the window appears.
    QPointer<QuenmiraApp> window = new QuenmiraApp(QuenmiraApp::FirstLoad::InBackground);

    // The splash goes now rather than when the window first shows: it stays on top of every
    // window and would hide the middle of the note for its four seconds.
    close_splash(splash);
    if (!_disclaimer_gate(window, disclaimer_timeout_ms)) {
        logging::info(QStringLiteral("Disclaimer not accepted. Exiting."));
        delete window;
        cleanup.run();
        return 0;
    }

    // macOS has no maximise-on-show of its own, and the window must come to the front there.
    if (config::IS_MAC) {
        window->showMaximized();
        QApplication::processEvents();
        window->activateWindow();
    } else {
        window->show();
    }

    logging::info(QStringLiteral("Quenmira started."));
    const int code = app.exec();

    // Deleting the window here, while the application still exists, lets it save the session
    // state and close its dialogs before the database goes away.
    try {
        if (window) window->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    } catch (...) {
        // The window is going anyway; its destruction must not change the exit code.
    }
    cleanup.run();
    return code;
}

#if defined(Q_OS_UNIX)
namespace {

int g_term_pipe[2] = {-1, -1};

void on_sigterm(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_term_pipe[1], &byte, 1);
}

}  // namespace

// A termination request (session logout, kill) ends the program the way closing its windows
// does, so the session state is saved and the database closed. Interrupts keep their default.
void install_termination_handler(QApplication& app)
{
    if (::pipe(g_term_pipe) != 0) return;
    for (const int fd : g_term_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for the viewers we start
    auto* notifier = new QSocketNotifier(g_term_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier]() {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_term_pipe[0], &byte, 1);
        notifier->setEnabled(false);
        // A request in flight would hold its wait (and so the program) until the service
        // answered; the program is ending, so nothing more is asked of it.
        ai_handler::abort_all_requests();
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
#else
void install_termination_handler(QApplication&) {}
#endif

namespace {

DbCleanup* g_cleanup = nullptr;  // set once start-up reaches the databases

// A database URL may carry a password; it never goes to the log.
QString redact_url(const QString& url)
{
    static const QRegularExpression credentials(QStringLiteral("(://[^/:@]*:)[^@/]*@"));
    return QString(url).replace(credentials, QStringLiteral("\\1***@"));
}

int run(int argc, char** argv)
{
    // The environment files come first: they may set the data directory and the log level.
    config::load();
    // No worker processes are forked or spawned, so there is nothing to prepare for them. The
    // last-resort handler for start-up is the caller's catch.
    logging::configure_logging();
    // The folders exist before anything is logged about them or written into them.
    bootstrap_environment();
    config::ensure_storage_dirs();
    logging::info(logging::fmt("App data: %s", config::APP_DATA_DIR()));
    logging::info(logging::fmt("Storage : %s", config::STORAGE_DIR()));
    logging::info(logging::fmt("DB URL  : %s", redact_url(config::DATABASE_URL())));
    // A second instance ends here, silently, before it has a window or opens the database.
    SingleInstanceLock* lock = ensure_single_instance();
    if (!lock) return 0;
    // The look is set before any window exists, so every window is built with it.
    QuenmiraApplication app(argc, argv);
    app.hold_lock(lock);
    apply_application_look(app);
    install_termination_handler(app);

    // No timer of its own: start-up closes it once the main window is built.
    const std::unique_ptr<QSplashScreen> splash(splash::show_splash(app, 0));

    // No database code runs before the Qt application exists.
    static DbCleanup cleanup;
    g_cleanup = &cleanup;
    try {
        // Searching the PDFs needs FTS5; without it the log says so before anything else fails.
        page_text_store::check_fts5();
        db_handler::init_db();
        notes::init_notebooks_db();
        logging::info(QStringLiteral("Databases initialised."));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to initialise databases."), e);
        close_splash(splash.get());
        cleanup.run();
        return 1;
    }

    return _run_library_window(app, splash.get(), cleanup);
}

}  // namespace

int main(int argc, char** argv)
{
    std::set_terminate([] {
        logging::error_with_trace(QStringLiteral("Uncaught exception"), std::current_exception());
        exit_sequence(1);
    });
    try {
        return run(argc, argv);
    } catch (...) {
        logging::configure_logging();
        logging::error_with_trace(QStringLiteral("Uncaught exception"), std::current_exception());
        try {
            if (g_cleanup) g_cleanup->run();
        } catch (...) {
            // Already failing with code 1; a clean-up error must not replace the first one.
        }
        return 1;
    }
}

void exit_sequence(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    logging::shutdown_logging();
    if (config::IS_WIN) std::_Exit(code);  // no exit handlers, no destruction of what remains
    std::exit(code);
}

}  // namespace quenmira_main
