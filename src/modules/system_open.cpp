#include "modules/system_open.h"

#include "config.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "modules/path_util.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>

#include <memory>
#include <optional>
#include <stdexcept>

namespace system_open {

namespace {

std::function<bool(const QString&)> g_opener;
std::function<bool(const QUrl&)> g_url_opener;
QString g_opener_program;

QProcessEnvironment environment_without_secrets()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : SECRET_VARIABLES) env.remove(name);
    return env;
}

// Sends what the opener printed to the log, one debug line each.
void log_output(const QString& program, QFile& output)
{
    output.seek(0);
    const QString text = QString::fromLocal8Bit(output.readAll()).trimmed();
    if (text.isEmpty()) return;
    for (const QString& line : text.split(u'\n'))
        logging::debug(QStringLiteral("%1: %2").arg(QFileInfo(program).fileName(), line));
}

enum class Outcome { Opened, Failed, NotStarted };

struct Watched {
    Outcome outcome = Outcome::Opened;
    QString why;  // for Failed and NotStarted: what the log line adds
};

// The opener of Linux desktops. Desktop services start "xdg-open" and report success without
// waiting, so a missing viewer, browser or mail program went unnoticed and the opener's
// complaints went to the terminal; the opener is started here and watched until it ends or
// OPENER_WATCH_MS pass. Its output goes to a file rather than a pipe (and from there to the
// log): a viewer that stays in the foreground under it must not die of a closed pipe when this
// program quits.
Watched run_xdg_open(const QString& target)
{
    const QString program = g_opener_program.isEmpty() ? QStringLiteral("xdg-open") : g_opener_program;
    auto* output = new QTemporaryFile(QDir(QDir::tempPath()).filePath(QStringLiteral("quenmira-open-XXXXXX.log")));
    if (!output->open()) {
        delete output;
        output = nullptr;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({target});
    process->setProcessEnvironment(environment_without_secrets());
    process->setStandardInputFile(QProcess::nullDevice());
    if (output) {
        output->setParent(process);
        process->setStandardOutputFile(output->fileName());
        process->setStandardErrorFile(output->fileName(), QIODevice::Append);
    } else {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }

    process->start();
    if (!process->waitForStarted(5000)) {
        const QString why = QStringLiteral("could not start ") + program + QStringLiteral(": ") + process->errorString();
        process->deleteLater();
        return {Outcome::NotStarted, why};
    }

    struct State {
        bool finished = false;
        bool ok = false;
        int code = 0;
    };
    const auto state = std::make_shared<State>();
    QObject::connect(
        process, &QProcess::finished, process, [process, output, program, state](int code, QProcess::ExitStatus status) {
            state->finished = true;
            state->code = code;
            state->ok = status == QProcess::NormalExit && code == 0;
            if (output) log_output(program, *output);
            logging::debug(QStringLiteral("%1 ended with code %2").arg(QFileInfo(program).fileName()).arg(code));
            process->deleteLater();
        });
    // The window keeps painting meanwhile; the cursor says why clicks wait.
    const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QElapsedTimer clock;
    clock.start();
    event_wait::wait_until([&state, &clock]() { return state->finished || clock.elapsed() >= OPENER_WATCH_MS; });
    if (cursor) QGuiApplication::restoreOverrideCursor();
    if (!state->finished || state->ok) return {};  // still running: a viewer runs under it
    return {Outcome::Failed, QStringLiteral("%1 ended with code %2").arg(program).arg(state->code)};
}

}  // namespace

void _set_opener(std::function<bool(const QString&)> opener)
{
    g_opener = std::move(opener);
}

void _set_opener_program(const QString& program)
{
    g_opener_program = program;
}

void _with_secrets_hidden(const std::function<void()>& action)
{
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const QString& name : SECRET_VARIABLES) {
        const QByteArray key = name.toLatin1();
        saved.append(
            {key, qEnvironmentVariableIsSet(key.constData()) ? std::optional(qgetenv(key.constData())) : std::nullopt});
        qunsetenv(key.constData());
    }
    struct Restore {
        decltype(saved)& values;
        ~Restore()
        {
            for (const auto& [key, value] : values)
                if (value) qputenv(key.constData(), *value);
        }
    } restore{saved};
    action();
}

void _set_url_opener(std::function<bool(const QUrl&)> opener)
{
    g_url_opener = std::move(opener);
}

bool open_url_watched(const QUrl& url)
{
    const QString shown = url.toString();
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile()) {
        logging::warning(logging::fmt("Could not open %s", shown) + QStringLiteral(" (not a web or mail address)"));
        return false;
    }
    if (g_url_opener) {
        if (g_url_opener(url)) return true;
        logging::warning(logging::fmt("Could not open %s", shown));
        return false;
    }
    if (!config::IS_MAC && !config::IS_WIN) {
        const Watched watched = run_xdg_open(url.toString(QUrl::FullyEncoded));
        if (watched.outcome == Outcome::Opened) return true;
        logging::warning(logging::fmt("Could not open %s", shown) + QStringLiteral(" (") + watched.why + u')');
        return false;
    }
    // macOS and Windows report an address without a program for it as a failure of their own.
    return open_url(url);
}

bool open_url(const QUrl& url)
{
    bool ok = false;
    _with_secrets_hidden([&]() { ok = QDesktopServices::openUrl(url); });
    if (!ok) logging::warning(logging::fmt("Could not open %s", url.toString()));
    return ok;
}

bool open_path(const QString& path)
{
    const QString target = path_util::normalise(path);
    if (!QFileInfo::exists(target)) {
        logging::warning(logging::fmt("open_path: %s does not exist", QDir::toNativeSeparators(target)));
        return false;
    }
    if (g_opener) return g_opener(target);
    if (!config::IS_MAC && !config::IS_WIN) {
        const Watched watched = run_xdg_open(target);
        if (watched.outcome == Outcome::NotStarted)
            logging::error(logging::fmt("Fallback failed to open path: %s", QDir::toNativeSeparators(target)) +
                           QStringLiteral("\nFileNotFoundError: ") + watched.why);
        else if (watched.outcome == Outcome::Failed)
            logging::warning(logging::fmt("open_path: no application could open %s", QDir::toNativeSeparators(target)) +
                             QStringLiteral(" (") + watched.why + u')');
        return watched.outcome == Outcome::Opened;
    }

    // macOS and Windows report a file without an application as a failure of their own.
    try {
        bool opened = false;
        _with_secrets_hidden([&]() { opened = QDesktopServices::openUrl(QUrl::fromLocalFile(target)); });
        if (opened) return true;
    } catch (const std::exception& e) {
        logging::debug_with_trace(QStringLiteral("QDesktopServices.openUrl failed"), e);
    }
    // The desktop services could not do it: start the platform's opener directly, without a
    // shell, so the path is never interpreted.
    QProcess opener;
    if (config::IS_MAC) {
        opener.setProgram(QStringLiteral("open"));
        opener.setArguments({target});
    } else {
        opener.setProgram(QStringLiteral("rundll32"));
        opener.setArguments({QStringLiteral("url.dll,FileProtocolHandler"), QDir::toNativeSeparators(target)});
    }
    opener.setProcessEnvironment(environment_without_secrets());
    if (opener.startDetached()) return true;
    logging::error(logging::fmt("Fallback failed to open path: %s", QDir::toNativeSeparators(target)) +
                   QStringLiteral("\nFileNotFoundError: could not start ") + opener.program());
    return false;
}

}  // namespace system_open
