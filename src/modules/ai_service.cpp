/*
 * Turns the AI settings into the service that a request goes to, and decides where a key may
 * travel. chosen() builds a Service from the settings on each call; a chat server that cannot be
 * used comes back with its problem filled in, still marked as the chat server. The key functions
 * all go through key_account(), which accepts only what address_problem() lets pass and so ties a
 * stored key to one scheme, host and port. No state is kept here between calls: the settings and
 * the credential store hold it all.
 */
#include "modules/ai_service.h"

#include "config.h"
#include "modules/ai_client.h"
#include "modules/credential_store.h"
#include "modules/logging.h"

#include <QtCore/QSettings>
#include <QtNetwork/QHostAddress>

#include <stdexcept>

namespace ai_service {

namespace {

QUrl parsed(const QString& address)
{
    // StrictMode makes QUrl refuse a malformed address. The default tolerant mode would repair
    // some mistakes silently, and address_problem() would then pass an address the user did not
    // type.
    return QUrl(normalised_address(address), QUrl::StrictMode);
}

}  // namespace

std::optional<QString> address_problem(const QString& address)
{
    const QString text = address.trimmed();
    if (text.isEmpty()) return QStringLiteral("no address is given");
    // "127.0.0.1:8080" is the likeliest slip; a URL parser reads it as something else entirely.
    if (!text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
        !text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return QStringLiteral("it does not start with http:// or https://");
    const QUrl url = parsed(text);
    if (!url.isValid()) return QStringLiteral("it is not a valid web address");
    if (url.host().isEmpty()) return QStringLiteral("it names no host");
    // A password in the address would end up in the settings file and in the status line.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("it holds a user name or password (give a key in the key field instead)");
    if (url.hasQuery() || url.hasFragment()) return QStringLiteral("it holds a query or a fragment (\"?\" or \"#\")");
    return std::nullopt;
}

QString normalised_address(const QString& address)
{
    // All closing slashes go, not just one, because the request path is appended with a slash of
    // its own: "/v1//" at the end becomes "/v1".
    QString out = address.trimmed();
    while (out.endsWith(u'/')) out.chop(1);
    return out;
}

bool is_loopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    // A host that is not an IP address in figures ends here as not loopback. No name lookup is
    // made, so "localhost" is the one name that counts.
    if (!address.setAddress(host)) return false;
    if (address.isLoopback()) return true;
    // ::ffff:127.0.0.1 is 127.0.0.1.
    bool v4 = false;
    const quint32 mapped = address.toIPv4Address(&v4);
    return v4 && QHostAddress(mapped).isLoopback();
}

bool may_send_key_to(const QUrl& url)
{
    return url.scheme() == u"https" || (url.scheme() == u"http" && is_loopback(url));
}

QString key_account(const QString& address)
{
    if (address_problem(address)) return QString();
    const QUrl url = parsed(address);
    // QUrl::host() leaves out the brackets of an IPv6 address. They are put back to keep address
    // and port apart: host "::1" with port 8080 gives "[::1]:8080".
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    // With the default port written out, an https address with and without ":443" shares one
    // account. The path is left out, so two paths on one server share a key.
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), host).arg(url.port(url.scheme() == u"https" ? 443 : 80));
}

std::optional<QString> read_server_key(const QString& address)
{
    const QString account = key_account(address);
    if (account.isEmpty()) return std::nullopt;
    const std::optional<QString> value = credential_store::read(CHAT_SERVER_KEYRING_SERVICE, account);
    if (value && !value->trimmed().isEmpty()) return value->trimmed();
    return std::nullopt;
}

void save_server_key(const QString& address, const QString& key)
{
    const QString account = key_account(address);
    // Reading treats an unusable address as one without a key; saving throws, so that the caller
    // learns that nothing was stored.
    if (account.isEmpty()) throw std::invalid_argument("Not a usable chat server address: " + address.toStdString());
    credential_store::write(CHAT_SERVER_KEYRING_SERVICE, account, key.trimmed());
}

std::optional<QString> load_server_key(const QString& address)
{
    try {
        return read_server_key(address);
    } catch (const std::exception& e) {
        // As with the OpenAI key: an unavailable store counts as an empty entry.
        logging::debug(logging::fmt("Credential store read failed for the chat server key: %s", QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

Service chosen(const QSettings& settings)
{
    Service out;
    // Any value but the chat server's leads to OpenAI, with model and problem left empty.
    if (config::read_setting(settings, config::SETTINGS_KEY_AI_SERVICE) != config::AI_SERVICE_CHAT_SERVER) {
        out.base_url = ai_handler::_openai_base_url();
        return out;
    }
    out.kind = Kind::ChatServer;
    const QString address = config::read_setting(settings, config::SETTINGS_KEY_CHAT_SERVER_URL);
    // Filled in even when a problem follows, so callers have to look at problem before they use
    // the address.
    out.base_url = normalised_address(address);
    out.model = config::read_setting(settings, config::SETTINGS_KEY_CHAT_SERVER_MODEL);
    if (address.isEmpty())
        out.problem = QStringLiteral("No address is set for the chat server. Open Settings and enter it.");
    else if (const auto why = address_problem(address))
        out.problem = QStringLiteral("The chat server address \"%1\" cannot be used: %2. Open Settings and correct it.")
                          .arg(address, *why);
    else if (out.model.isEmpty())
        out.problem = QStringLiteral("No model name is set for the chat server. Open Settings and enter it.");
    return out;
}

Service chosen()
{
    const QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
    return chosen(settings);
}

QString display_name(const Service& service)
{
    if (!service.is_chat_server()) return OPENAI_NAME;
    if (service.base_url.isEmpty()) return QStringLiteral("the chat server");
    return QStringLiteral("the chat server at %1").arg(service.base_url);
}

QString status_text(const Service& service)
{
    if (!service.is_chat_server()) {
        // A base URL of the user's own is named: the text goes there, not to the public API.
        if (service.base_url.isEmpty() || service.base_url == ai_handler::DEFAULT_BASE_URL)
            return QStringLiteral("AI service: OpenAI");
        return QStringLiteral("AI service: OpenAI at %1").arg(service.base_url);
    }
    if (!service.problem.isEmpty()) return QStringLiteral("AI service: chat server, not set up (see Settings)");
    return QStringLiteral("AI service: %1 at %2").arg(service.model, service.base_url);
}

}  // namespace ai_service
