// The chat-completions service the AI requests go to: OpenAI, or another server that speaks the
// protocol (one the user runs). Over real HTTP to two fake servers, one standing for OpenAI and
// one for the user's own: the key check, the extraction and the paraphrase reach the chosen one
// with its model name, the OpenAI key never goes to the other server, a key never goes over
// plain http to another machine, and a missing server is named.
#include "config.h"
#include "modules/ai_handler.h"
#include "modules/ai_service.h"
#include "modules/credential_store.h"
#include "support/fake_openai_server.h"
#include "support/output_capture.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

using namespace ai_handler;
using testsupport::FakeOpenAIServer;
using testsupport::FakeReply;
using testsupport::ScopedEnv;

Q_DECLARE_METATYPE(FakeReply)

namespace {

const QString ENV_KEY = QStringLiteral("sk-env-OpenAI-key-000000000000000000");
const QString STORED_KEY = QStringLiteral("sk-stored-OpenAI-key-1111111111111111");
const QString LEGACY_KEY = QStringLiteral("sk-legacy-OpenAI-key-2222222222222222");
const QString SERVER_MODEL = QStringLiteral("qwen2.5:7b-instruct");
const QString SERVER_KEY = QStringLiteral("local-server-secret-3333");
const QString EXTRACTION_REPLY = QStringLiteral(R"({"title": "Local Title", "authors": "A. Author", "year": "2021"})");

enum class Call { KeyCheck, Extraction, Paraphrase };

QString call_name(Call call)
{
    switch (call) {
    case Call::KeyCheck:
        return QStringLiteral("key check");
    case Call::Extraction:
        return QStringLiteral("extraction");
    case Call::Paraphrase:
        return QStringLiteral("paraphrase");
    }
    return {};
}

// What a call ended in: "ok", "empty" (an extraction without fields), or the error's kind and
// message. The extraction's report on standard output is kept out of the test's output.
QString outcome(Call call)
{
    testsupport::StdoutCapture quiet;
    try {
        switch (call) {
        case Call::KeyCheck:
            return validate_openai_key(ADVANCED_MODEL) ? QStringLiteral("ok") : QStringLiteral("false");
        case Call::Extraction:
            return analyze_text_with_gpt(QStringLiteral("An article about trust."), ADVANCED_MODEL).first.isEmpty()
                       ? QStringLiteral("empty")
                       : QStringLiteral("ok");
        case Call::Paraphrase:
            paraphrase_text_with_gpt(QStringLiteral("A passage to rewrite."), ADVANCED_MODEL);
            return QStringLiteral("ok");
        }
    } catch (const ChatServerError& e) {
        return QStringLiteral("ChatServerError: ") + QString::fromUtf8(e.what());
    } catch (const OpenAIAuthError&) {
        return QStringLiteral("OpenAIAuthError");
    } catch (const std::exception& e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
    return {};
}

// The reply each call expects from a working server.
FakeReply good_reply(Call call)
{
    switch (call) {
    case Call::KeyCheck:
        return FakeReply::chat(QStringLiteral("p"), 1);
    case Call::Extraction:
        return FakeReply::chat(EXTRACTION_REPLY, 99);
    case Call::Paraphrase:
        return FakeReply::chat(QStringLiteral("A rewritten passage."), 20);
    }
    return {};
}

// A loopback address with nothing listening on it.
QString closed_address()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
}

// Every byte a request carried: its head and its body.
QByteArray raw(const testsupport::RecordedRequest& r)
{
    QByteArray out = r.method + ' ' + r.path + '\n';
    for (const auto& [name, value] : r.headers) out += name + ": " + value + '\n';
    return out + r.body;
}

credential_store::MemoryBackend* install_store(bool openai_keys)
{
    auto backend = std::make_unique<credential_store::MemoryBackend>();
    if (openai_keys) {
        for (const QString& account : KEYRING_ACCOUNTS) backend->write(KEYRING_SERVICE, account, STORED_KEY);
        backend->write(LEGACY_KEYRING_SERVICE, QStringLiteral("api_key"), LEGACY_KEY);
        backend->write(KEYRING_ACCOUNT_SERVICE, QStringLiteral("api_key"), STORED_KEY);
    }
    auto* out = backend.get();
    credential_store::set_backend(std::move(backend));
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Call)

class TestAiService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void address_rules_data();
    void address_rules();
    void settings_choose_the_service_data();
    void settings_choose_the_service();
    void server_key_entry_belongs_to_its_origin();

    void chat_server_gets_all_three_requests_data();
    void chat_server_gets_all_three_requests();
    void key_only_over_https_or_to_this_computer_data();
    void key_only_over_https_or_to_this_computer();
    void missing_or_unset_server_is_named_data();
    void missing_or_unset_server_is_named();
    void server_answers_data();
    void server_answers();
    void switching_back_to_openai_data();
    void switching_back_to_openai();
    void start_up_check_data();
    void start_up_check();

private:
    testsupport::PrivateSettingsStore settings_store_;
    std::unique_ptr<FakeOpenAIServer> openai_;  // stands for the public service
    std::unique_ptr<FakeOpenAIServer> server_;  // the user's own server
    std::unique_ptr<ScopedEnv> base_url_;
    std::unique_ptr<ScopedEnv> env_key_;
};

void TestAiService::init()
{
    QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).clear();
    openai_ = std::make_unique<FakeOpenAIServer>();
    server_ = std::make_unique<FakeOpenAIServer>();
    openai_->set_default_reply(FakeReply::chat(QStringLiteral("from OpenAI"), 1));
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", openai_->base_url());
    env_key_ = std::make_unique<ScopedEnv>("OPENAI_API_KEY", ENV_KEY);
    install_store(true);
}

void TestAiService::cleanup()
{
    QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).clear();
    env_key_.reset();
    base_url_.reset();
    server_.reset();
    openai_.reset();
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
}

void TestAiService::address_rules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem");  // empty: usable
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<bool>("key_allowed");
    QTest::addColumn<QString>("account");

    QTest::newRow("loopback v4") << "http://127.0.0.1:11434/v1" << "" << true << true << "http://127.0.0.1:11434";
    QTest::newRow("anywhere in 127/8") << "http://127.8.9.10:8080/v1/" << "" << true << true << "http://127.8.9.10:8080";
    QTest::newRow("loopback v6") << "http://[::1]:8080/v1" << "" << true << true << "http://[::1]:8080";
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:8080/v1" << "" << true << true << "http://127.0.0.1:8080";
    QTest::newRow("localhost, default port") << "  http://LOCALHOST/v1  " << "" << true << true << "http://localhost:80";
    QTest::newRow("mapped v4 loopback") << "http://[::ffff:127.0.0.1]:81/v1" << "" << true << true
                                        << "http://[::ffff:127.0.0.1]:81";
    QTest::newRow("remote over https") << "https://llm.example.org/v1" << "" << false << true
                                       << "https://llm.example.org:443";
    QTest::newRow("remote over http") << "http://192.168.1.20:8080/v1" << "" << false << false
                                      << "http://192.168.1.20:8080";
    QTest::newRow("a name that only starts like localhost") << "http://localhost.example.org/v1" << "" << false << false
                                                            << "http://localhost.example.org:80";
    QTest::newRow("128 is not loopback") << "http://128.0.0.1/v1" << "" << false << false << "http://128.0.0.1:80";
    QTest::newRow("empty") << "  " << "no address is given" << false << false << "";
    QTest::newRow("no scheme") << "localhost:8080/v1" << "it does not start with http:// or https://" << false << false
                               << "";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/v1" << "it does not start with http:// or https://" << true
                                  << false << "";
    QTest::newRow("no host") << "http:///v1" << "it names no host" << false << false << "";
    QTest::newRow("password") << "http://me:secret@127.0.0.1:8080/v1"
                              << "it holds a user name or password (give a key in the key field instead)" << true
                              << true << "";
    QTest::newRow("query") << "http://127.0.0.1:8080/v1?key=x" << "it holds a query or a fragment (\"?\" or \"#\")"
                           << true << true << "";
    QTest::newRow("not a URL") << "http://exa mple.org/v1" << "it is not a valid web address" << false << false << "";
}

void TestAiService::address_rules()
{
    QFETCH(QString, address);
    QFETCH(QString, problem);
    QFETCH(bool, loopback);
    QFETCH(bool, key_allowed);
    QFETCH(QString, account);
    QCOMPARE(ai_service::address_problem(address).value_or(QString()), problem);
    const QUrl url(ai_service::normalised_address(address));
    QCOMPARE(ai_service::is_loopback(url), loopback);
    QCOMPARE(ai_service::may_send_key_to(url), key_allowed);
    QCOMPARE(ai_service::key_account(address), account);
}

void TestAiService::settings_choose_the_service_data()
{
    QTest::addColumn<QString>("service");  // ai_service as stored; a null string: none stored
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("chat_server");
    QTest::addColumn<QString>("base_url");  // "$OPENAI" for the OpenAI fake's address
    QTest::addColumn<QString>("problem");   // a part of it; empty: none
    QTest::addColumn<QString>("status");

    const QString local = "http://127.0.0.1:11434/v1";
    QTest::newRow("nothing stored") << QString() << local << "llama3" << false << "$OPENAI" << ""
                                    << "AI service: OpenAI at $OPENAI";
    QTest::newRow("openai") << "openai" << local << "llama3" << false << "$OPENAI" << ""
                            << "AI service: OpenAI at $OPENAI";
    QTest::newRow("unknown value is OpenAI") << "Chat_Server" << local << "llama3" << false << "$OPENAI" << ""
                                             << "AI service: OpenAI at $OPENAI";
    QTest::newRow("chat server") << "chat_server" << " " + local + "/ " << " llama3 " << true << local << ""
                                 << "AI service: llama3 at " + local;
    QTest::newRow("no address") << "chat_server" << "" << "llama3" << true << "" << "No address is set"
                                << "AI service: chat server, not set up (see Settings)";
    QTest::newRow("bad address") << "chat_server" << "127.0.0.1:11434" << "llama3" << true << "127.0.0.1:11434"
                                 << "The chat server address \"127.0.0.1:11434\" cannot be used: it does not start "
                                    "with http:// or https://. Open Settings"
                                 << "AI service: chat server, not set up (see Settings)";
    QTest::newRow("no model") << "chat_server" << local << "  " << true << local << "No model name is set"
                              << "AI service: chat server, not set up (see Settings)";
}

void TestAiService::settings_choose_the_service()
{
    QFETCH(QString, service);
    QFETCH(QString, address);
    QFETCH(QString, model);
    QFETCH(bool, chat_server);
    QFETCH(QString, base_url);
    QFETCH(QString, problem);
    QFETCH(QString, status);
    {
        QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
        if (!service.isNull()) settings.setValue(config::SETTINGS_KEY_AI_SERVICE, service);
        settings.setValue(config::SETTINGS_KEY_CHAT_SERVER_URL, address);
        settings.setValue(config::SETTINGS_KEY_CHAT_SERVER_MODEL, model);
    }
    const ai_service::Service chosen = ai_service::chosen();
    QCOMPARE(chosen.is_chat_server(), chat_server);
    QCOMPARE(chosen.base_url, QString(base_url).replace("$OPENAI", openai_->base_url()));
    QCOMPARE(chosen.model, chat_server ? model.trimmed() : QString());
    QVERIFY2(problem.isEmpty() ? chosen.problem.isEmpty() : chosen.problem.contains(problem), qPrintable(chosen.problem));
    QCOMPARE(ai_service::status_text(chosen), QString(status).replace("$OPENAI", openai_->base_url()));

    // The public endpoint itself is not spelled out in the status line.
    ScopedEnv public_api("OPENAI_BASE_URL", std::nullopt);
    if (!chat_server) QCOMPARE(ai_service::status_text(ai_service::chosen()), QStringLiteral("AI service: OpenAI"));
}

void TestAiService::server_key_entry_belongs_to_its_origin()
{
    auto* store = install_store(true);
    ai_service::save_server_key("http://127.0.0.1:8080/v1", "  " + SERVER_KEY + " ");
    QCOMPARE(store->read(ai_service::CHAT_SERVER_KEYRING_SERVICE, "http://127.0.0.1:8080"), std::optional(SERVER_KEY));
    QCOMPARE(ai_service::read_server_key("http://127.0.0.1:8080/other/path/"), std::optional(SERVER_KEY));
    for (const char* other : {"http://127.0.0.1:8081/v1", "https://127.0.0.1:8080/v1", "http://localhost:8080/v1"})
        QVERIFY2(!ai_service::read_server_key(other), other);
    // The OpenAI key's entries are left as they were, and never read for the server.
    for (const QString& account : KEYRING_ACCOUNTS) QCOMPARE(store->read(KEYRING_SERVICE, account), std::optional(STORED_KEY));
    QVERIFY(!ai_service::read_server_key("http://127.0.0.1:9/v1"));
    // An empty key clears the entry.
    ai_service::save_server_key("http://127.0.0.1:8080/v1", "");
    QVERIFY(!ai_service::read_server_key("http://127.0.0.1:8080/v1"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ai_service::save_server_key("127.0.0.1:8080", SERVER_KEY));
    // A failing store: the dialog hears of it, a request counts it as no key.
    store->fail_with = QStringLiteral("Secret Service unavailable");
    QVERIFY_THROWS_EXCEPTION(credential_store::StoreError, ai_service::read_server_key("http://127.0.0.1:8080/v1"));
    QVERIFY(!ai_service::load_server_key("http://127.0.0.1:8080/v1"));
}

void TestAiService::chat_server_gets_all_three_requests_data()
{
    QTest::addColumn<bool>("openai_keys");  // OpenAI keys in the store and in OPENAI_API_KEY
    QTest::addColumn<QString>("server_key");
    QTest::addColumn<QString>("host");  // how the address names this computer

    QTest::newRow("OpenAI keys present, no server key") << true << "" << "127.0.0.1";
    QTest::newRow("no key anywhere") << false << "" << "127.0.0.1";
    QTest::newRow("server key on loopback") << true << SERVER_KEY << "127.0.0.1";
    QTest::newRow("localhost with a server key") << true << SERVER_KEY << "localhost";
}

void TestAiService::chat_server_gets_all_three_requests()
{
    QFETCH(bool, openai_keys);
    QFETCH(QString, server_key);
    QFETCH(QString, host);
    install_store(openai_keys);
    ScopedEnv env_key("OPENAI_API_KEY", openai_keys ? std::optional(ENV_KEY) : std::nullopt);
    const QString address = QString(server_->base_url()).replace("127.0.0.1", host);
    testsupport::choose_chat_server(address, SERVER_MODEL);
    if (!server_key.isEmpty()) ai_service::save_server_key(address, server_key);

    for (const Call call : {Call::KeyCheck, Call::Extraction, Call::Paraphrase}) {
        server_->enqueue(good_reply(call));
        QCOMPARE(outcome(call), QStringLiteral("ok"));
    }

    const QList<testsupport::RecordedRequest> requests = server_->requests();
    QCOMPARE(requests.size(), 3);
    for (const testsupport::RecordedRequest& r : requests) {
        QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
        // The model name as given, though it is none of the allowed OpenAI models.
        QCOMPARE(QString::fromStdString(r.json["model"].get<std::string>()), SERVER_MODEL);
        QCOMPARE(r.header("authorization"), server_key.isEmpty() ? QByteArray() : "Bearer " + server_key.toUtf8());
        for (const QString& secret : {ENV_KEY, STORED_KEY, LEGACY_KEY})
            QVERIFY2(!raw(r).contains(secret.toUtf8()), qPrintable(secret));
    }
    QCOMPARE(openai_->request_count(), 0);
    // The three requests keep their own shapes.
    QCOMPARE(requests.at(0).json["max_tokens"].get<int>(), 1);
    QCOMPARE(requests.at(1).json["max_completion_tokens"].get<int>(), EXTRACTION_OUTPUT_TOKENS);
    QCOMPARE(requests.at(2).json["messages"].size(), std::size_t(2));
    // The prompt names the model sent and uses the standard profile (it is not the advanced model).
    const QString prompt = QString::fromStdString(requests.at(1).json["messages"][1]["content"].get<std::string>());
    QVERIFY(prompt.contains("STYLE PROFILE (model: " + SERVER_MODEL + ")"));
    QVERIFY(prompt.contains(_style_profile_for_model(DEFAULT_MODEL)));
}

void TestAiService::key_only_over_https_or_to_this_computer_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("with_key");
    QTest::addColumn<QString>("expected");  // "$ADDRESS" stands for the server's address

    const QString withheld = "The key for the chat server at $ADDRESS was not sent: a key goes only over https or to a "
                             "server on this computer. Open Settings and use an https:// address, or remove the key.";
    QTest::newRow("key check, key withheld") << Call::KeyCheck << true << "ChatServerError: " + withheld;
    QTest::newRow("extraction, key withheld") << Call::Extraction << true << "ChatServerError: " + withheld;
    QTest::newRow("paraphrase, key withheld")
        << Call::Paraphrase << true << "error: Chat server error while paraphrasing: " + withheld;
    QTest::newRow("key check without a key") << Call::KeyCheck << false << "ok";
    QTest::newRow("extraction without a key") << Call::Extraction << false << "ok";
    QTest::newRow("paraphrase without a key") << Call::Paraphrase << false << "ok";
}

void TestAiService::key_only_over_https_or_to_this_computer()
{
    QFETCH(Call, call);
    QFETCH(bool, with_key);
    QFETCH(QString, expected);
    // Another machine, as far as the address says: this machine's own non-loopback address.
    const QHostAddress here = testsupport::non_loopback_address();
    QVERIFY2(!here.isNull(), "this machine has no address besides loopback");
    FakeOpenAIServer remote(here);
    QVERIFY(remote.listening());
    const QString address = remote.base_url();
    QVERIFY(!ai_service::is_loopback(QUrl(address)));
    testsupport::choose_chat_server(address, SERVER_MODEL);
    if (with_key) ai_service::save_server_key(address, SERVER_KEY);
    remote.enqueue(good_reply(call));

    QCOMPARE(outcome(call), QString(expected).replace("$ADDRESS", address));
    if (with_key) {
        QCOMPARE(remote.request_count(), 0);  // refused before anything was sent
    } else {
        QCOMPARE(remote.request_count(), 1);
        QCOMPARE(remote.requests().at(0).header("authorization"), QByteArray());
    }
    QCOMPARE(openai_->request_count(), 0);
}

void TestAiService::missing_or_unset_server_is_named_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("address");  // "$CLOSED": a loopback port nothing listens on
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");  // "$ADDRESS" stands for the address

    const QString refused = "Could not reach the chat server at $ADDRESS: Connection refused";
    QTest::newRow("key check, nothing listening") << Call::KeyCheck << "$CLOSED" << SERVER_MODEL
                                                  << "ChatServerError: " + refused;
    QTest::newRow("extraction, nothing listening") << Call::Extraction << "$CLOSED" << SERVER_MODEL
                                                   << "ChatServerError: " + refused;
    QTest::newRow("paraphrase, nothing listening") << Call::Paraphrase << "$CLOSED" << SERVER_MODEL
                                                   << "error: Chat server error while paraphrasing: " + refused;

    // A chat server chosen but not set up never sends the text to OpenAI instead.
    const QString no_address = "No address is set for the chat server. Open Settings and enter it.";
    const QString no_model = "No model name is set for the chat server. Open Settings and enter it.";
    QTest::newRow("key check, no address") << Call::KeyCheck << "" << SERVER_MODEL << "ChatServerError: " + no_address;
    QTest::newRow("extraction, no address") << Call::Extraction << "" << SERVER_MODEL
                                            << "ChatServerError: " + no_address;
    QTest::newRow("paraphrase, no address") << Call::Paraphrase << "" << SERVER_MODEL
                                            << "error: Chat server error while paraphrasing: " + no_address;
    QTest::newRow("key check, no model") << Call::KeyCheck << "$CLOSED" << "" << "ChatServerError: " + no_model;
    QTest::newRow("extraction, bad address")
        << Call::Extraction << "ftp://127.0.0.1/v1" << SERVER_MODEL
        << "ChatServerError: The chat server address \"ftp://127.0.0.1/v1\" cannot be used: it does not start with "
           "http:// or https://. Open Settings and correct it.";
}

void TestAiService::missing_or_unset_server_is_named()
{
    QFETCH(Call, call);
    QFETCH(QString, address);
    QFETCH(QString, model);
    QFETCH(QString, expected);
    if (address == u"$CLOSED") address = closed_address();
    testsupport::choose_chat_server(address, model);
    const QString said = QString(expected).replace("$ADDRESS", address);
    QCOMPARE(outcome(call), said);
    QCOMPARE(openai_->request_count(), 0);
    // The window that is told only that the key check failed can still name the cause.
    if (call != Call::Paraphrase) QCOMPARE(last_chat_server_problem(), said.section(": ", 1));

    // Until the server answers again.
    server_->set_default_reply(good_reply(call));
    testsupport::choose_chat_server(server_->base_url(), SERVER_MODEL);
    QCOMPARE(outcome(call), QStringLiteral("ok"));
    QCOMPARE(last_chat_server_problem(), QString());
}

void TestAiService::server_answers_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("with_key");
    QTest::addColumn<QString>("expected");  // "$ADDRESS" stands for the server's address

    const FakeReply unauthorised = FakeReply::error(401, "Invalid API key", "authentication_error");
    const QString asks = "ChatServerError: The chat server at $ADDRESS asks for a key. Open Settings and save the key "
                         "for that server.";
    const QString refuses = "ChatServerError: The chat server at $ADDRESS did not accept the key. Open Settings and "
                            "save the right key for that server.";
    QTest::newRow("key check, key missing") << Call::KeyCheck << unauthorised << false << asks;
    QTest::newRow("key check, key refused") << Call::KeyCheck << unauthorised << true << refuses;
    QTest::newRow("extraction, key refused") << Call::Extraction << unauthorised << true << refuses;
    // The paraphrase does not tell a rejected key apart, as with OpenAI.
    QTest::newRow("paraphrase, key refused")
        << Call::Paraphrase << unauthorised << true
        << "error: Chat server error while paraphrasing: Error code: 401 - Invalid API key";

    const FakeReply unknown_model = FakeReply::error(404, "model \"qwen2.5:7b-instruct\" not found, try pulling it first");
    QTest::newRow("key check, model unknown")
        << Call::KeyCheck << unknown_model << false
        << "ChatServerError: The chat server at $ADDRESS answered: Error code: 404 - model \"qwen2.5:7b-instruct\" not "
           "found, try pulling it first";
    // Any other failure lets the import go on, as an outage of OpenAI does.
    QTest::newRow("key check, server error") << Call::KeyCheck << FakeReply::error(400, "bad request") << false << "ok";
    QTest::newRow("extraction, server error") << Call::Extraction << FakeReply::error(400, "bad request") << false
                                              << "empty";
    QTest::newRow("paraphrase, empty reply")
        << Call::Paraphrase << FakeReply::chat(QStringLiteral("  ")) << false
        << "error: Chat server error while paraphrasing: The chat server returned an empty paraphrase.";
}

void TestAiService::server_answers()
{
    QFETCH(Call, call);
    QFETCH(FakeReply, reply);
    QFETCH(bool, with_key);
    QFETCH(QString, expected);
    testsupport::choose_chat_server(server_->base_url(), SERVER_MODEL);
    if (with_key) ai_service::save_server_key(server_->base_url(), SERVER_KEY);
    server_->set_default_reply(reply);
    QCOMPARE(outcome(call), QString(expected).replace("$ADDRESS", server_->base_url()));
    QCOMPARE(openai_->request_count(), 0);
}

void TestAiService::switching_back_to_openai_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("stored");  // the OpenAI key is in the store; else only in OPENAI_API_KEY

    for (const Call call : {Call::KeyCheck, Call::Extraction, Call::Paraphrase}) {
        QTest::addRow("%s, stored key", qPrintable(call_name(call))) << call << true;
        QTest::addRow("%s, environment key", qPrintable(call_name(call))) << call << false;
    }
}

void TestAiService::switching_back_to_openai()
{
    QFETCH(Call, call);
    QFETCH(bool, stored);
    install_store(stored);
    testsupport::choose_chat_server(server_->base_url(), SERVER_MODEL);
    ai_service::save_server_key(server_->base_url(), SERVER_KEY);
    server_->enqueue(good_reply(call));
    QCOMPARE(outcome(call), QStringLiteral("ok"));
    QCOMPARE(server_->request_count(), 1);

    testsupport::choose_openai();
    openai_->enqueue(good_reply(call));
    QCOMPARE(outcome(call), QStringLiteral("ok"));
    QCOMPARE(server_->request_count(), 1);
    QCOMPARE(openai_->request_count(), 1);
    const testsupport::RecordedRequest r = openai_->requests().at(0);
    QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
    QCOMPARE(r.header("authorization"), "Bearer " + (stored ? STORED_KEY : ENV_KEY).toUtf8());
    QCOMPARE(QString::fromStdString(r.json["model"].get<std::string>()), ADVANCED_MODEL);
    QVERIFY(!raw(r).contains(SERVER_KEY.toUtf8()));
}

void TestAiService::start_up_check_data()
{
    QTest::addColumn<bool>("chat_server");
    QTest::addColumn<bool>("openai_key");
    QTest::addColumn<bool>("missing");

    QTest::newRow("OpenAI with a key") << false << true << false;
    QTest::newRow("OpenAI without a key") << false << false << true;
    QTest::newRow("chat server, no key anywhere") << true << false << false;
}

void TestAiService::start_up_check()
{
    QFETCH(bool, chat_server);
    QFETCH(bool, openai_key);
    QFETCH(bool, missing);
    install_store(openai_key);
    ScopedEnv env_key("OPENAI_API_KEY", std::nullopt);
    if (chat_server) testsupport::choose_chat_server(server_->base_url(), SERVER_MODEL);
    QCOMPARE(startup_key_missing(), missing);
    QCOMPARE(server_->request_count() + openai_->request_count(), 0);  // the check sends nothing
}

QTEST_GUILESS_MAIN(TestAiService)
#include "tst_ai_service.moc"
