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

// The opener of Linux desktops. Desktop services start "xdg-open" and report success without
// waiting, so a missing PDF viewer went unnoticed; the opener is started here and watched until
// it ends or OPENER_WATCH_MS pass. Its output goes to a file rather than a pipe: a viewer that
// stays in the foreground under it must not die of a closed pipe when this program quits.
bool run_xdg_open(const QString& target)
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
        logging::error(logging::fmt("Fallback failed to open path: %s", QDir::toNativeSeparators(target)) +
                       QStringLiteral("\nFileNotFoundError: could not start ") + program + QStringLiteral(": ") +
                       process->errorString());
        process->deleteLater();
        return false;
    }

    struct Outcome {
        bool finished = false;
        bool ok = false;
        int code = 0;
    };
    const auto outcome = std::make_shared<Outcome>();
    QObject::connect(
        process, &QProcess::finished, process, [process, output, program, outcome](int code, QProcess::ExitStatus status) {
            outcome->finished = true;
            outcome->code = code;
            outcome->ok = status == QProcess::NormalExit && code == 0;
            if (output) log_output(program, *output);
            logging::debug(QStringLiteral("%1 ended with code %2").arg(QFileInfo(program).fileName()).arg(code));
            process->deleteLater();
        });
    // The window keeps painting meanwhile; the cursor says why clicks wait.
    const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QElapsedTimer clock;
    clock.start();
    event_wait::wait_until([&outcome, &clock]() { return outcome->finished || clock.elapsed() >= OPENER_WATCH_MS; });
    if (cursor) QGuiApplication::restoreOverrideCursor();
    if (!outcome->finished) return true;  // a viewer runs under it
    const bool ok = outcome->ok;
    if (!ok)
        logging::warning(logging::fmt("open_path: no application could open %s", QDir::toNativeSeparators(target)) +
                         QStringLiteral(" (%1 ended with code %2)").arg(program).arg(outcome->code));
    return ok;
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
    if (!config::IS_MAC && !config::IS_WIN) return run_xdg_open(target);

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
