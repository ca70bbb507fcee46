// Key lookup, model policy, the key check and the chat-completions client, all over real HTTP
// to the fake server.
#include "modules/ai_handler.h"
#include "modules/credential_store.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/output_capture.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

using namespace ai_handler;
using testsupport::FakeOpenAIServer;
using testsupport::FakeReply;
using testsupport::ScopedEnv;

// QTest::addColumn() needs a metatype for a list of replies. The macro specialises a Qt template,
// so it has to stand outside every namespace.
Q_DECLARE_METATYPE(QList<FakeReply>)

namespace {

using Entry = QStringList;  // service, account, secret

// init() stores this key before each test. The leak and redaction tests search for it whole and in
// runs of ten characters.
const QString KEY = QStringLiteral("sk-test-Secret-0123456789abcdef");

// Puts a fresh in-memory store in place of the current one, so no test touches the user's keyring.
// Ownership moves to credential_store; the returned pointer is only borrowed, for later writes or
// for setting fail_with. Each entry needs all three strings.
credential_store::MemoryBackend* install_store(const QList<Entry>& entries = {})
{
    auto backend = std::make_unique<credential_store::MemoryBackend>();
    for (const Entry& e : entries) backend->write(e.at(0), e.at(1), e.at(2));
    // Taken before the move, after which the unique_ptr is null.
    auto* raw = backend.get();
    credential_store::set_backend(std::move(backend));
    return raw;
}

// A reply that asks to be retried almost at once, so retry tests stay quick.
FakeReply quick(FakeReply reply)
{
    return reply.with_header("retry-after-ms", "5");
}

// Starts from the key check's own request, so a test that sets nothing else runs with the
// 15-second time limit that key_check_request() confirms. The argument counts repeats after the
// first attempt: 0 means one request.
ChatRequest ping_request(int max_retries)
{
    ChatRequest r = _validation_request(DEFAULT_MODEL);
    r.max_retries = max_retries;
    return r;
}

// A loopback port with nothing listening on it.
QString closed_base_url()
{
    // Port 0 lets the system pick a free port. The number has to be read before close(), since a
    // closed server reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
}

}  // namespace

// QTest runs the slots in the order declared here, with init() before and cleanup() after each
// test and each row of its table. Every row therefore starts with an empty request count and with
// KEY in the store. The environment file is the exception: it is loaded once for the whole run, in
// initTestCase().
class TestAiHandlerClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void environment_file_adds_only_missing_variables();
    // A slot ending in _data only fills the table for the test of the same name, which then runs
    // once per row.
    void key_lookup_data();
    void key_lookup();
    void missing_key_message();
    void key_is_read_again_for_every_request();
    void validate_model_data();
    void validate_model();

    void key_check_request();
    void key_check_outcomes_data();
    void key_check_outcomes();
    void key_check_without_key_sends_nothing();

    void endpoint_from_environment_data();
    void endpoint_from_environment();
    void retries_data();
    void retries();
    void retry_after_parsing_data();
    void retry_after_parsing();
    void retry_delay_data();
    void retry_delay();
    void time_out_is_retried_then_fails();
    void stalled_reply_times_out_data();
    void stalled_reply_times_out();
    void cancel_ends_the_request_data();
    void cancel_ends_the_request();
    void connection_refused();
    void connection_failures_named_data();
    void connection_failures_named();
    void reply_shapes_data();
    void reply_shapes();
    void request_from_worker_thread();
    void key_never_leaks();
    void redirects_stay_on_the_origin_data();
    void redirects_stay_on_the_origin();
    void redaction_comes_before_the_cut_data();
    void redaction_comes_before_the_cut();
    void endless_reply_is_cut_off();
    void start_up_check_reads_every_source_data();
    void start_up_check_reads_every_source();
    void saved_key_read_and_written_in_one_place();

private:
    // The service choice is read from the settings store: the user's own choice stays out.
    testsupport::PrivateSettingsStore settings_store_;
    // Owns the server that server_ points into, so server_ is valid only between init() and
    // cleanup().
    std::unique_ptr<testsupport::FakeAiService> service_;
    FakeOpenAIServer* server_ = nullptr;
    // A member, so the directory stays until the test object is destroyed.
    QTemporaryDir env_dir_;
};

void TestAiHandlerClient::initTestCase()
{
    // The module reads a ".env" above the working directory once, on first use; give it one.
    QVERIFY(env_dir_.isValid());
    // The file goes into "project" while the working directory becomes "project/sub", so the
    // loader has to climb one level to find it.
    QDir(env_dir_.path()).mkpath("project/sub");
    QFile env(env_dir_.filePath("project/.env"));
    QVERIFY(env.open(QIODevice::WriteOnly));
    env.write("QUENMIRA_TEST_AI_ADDED=from-file\nQUENMIRA_TEST_AI_PRESET=from-file\n");
    env.close();
    // One variable is set and the other removed before the load, as
    // environment_file_adds_only_missing_variables() compares the two. The load cannot be
    // repeated, so this state has to be right beforehand.
    qputenv("QUENMIRA_TEST_AI_PRESET", "from-process");
    qunsetenv("QUENMIRA_TEST_AI_ADDED");
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(env_dir_.filePath("project/sub")));
    _load_environment_once();
    QVERIFY(QDir::setCurrent(cwd));
}

// The store is filled anew each time because many tests replace it with an empty or failing one.
void TestAiHandlerClient::init()
{
    service_ = std::make_unique<testsupport::FakeAiService>();
    server_ = &service_->server;
    install_store({{KEYRING_SERVICE, "openai_api_key", KEY}});
}

// Also runs after a failed test. The borrowed pointer is cleared before its owner goes, so it
// never dangles.
void TestAiHandlerClient::cleanup()
{
    server_ = nullptr;
    service_.reset();
}

// Checks the load made in initTestCase(): the variable that was absent took the file's value, and
// the one already set kept the value of the process.
void TestAiHandlerClient::environment_file_adds_only_missing_variables()
{
    QCOMPARE(qgetenv("QUENMIRA_TEST_AI_ADDED"), QByteArray("from-file"));
    QCOMPARE(qgetenv("QUENMIRA_TEST_AI_PRESET"), QByteArray("from-process"));
}

// The rows fix which source wins. The service's second account beats an entry of the legacy
// service, and a stored key beats OPENAI_API_KEY. A key is returned trimmed, and a blank one
// counts as absent, so the search goes on to the next source.
void TestAiHandlerClient::key_lookup_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("env");  // OPENAI_API_KEY; a null string leaves it unset
    QTest::addColumn<bool>("store_fails");
    QTest::addColumn<QString>("expected");  // a null string: no key

    const QString q = KEYRING_SERVICE, d = LEGACY_KEYRING_SERVICE;
    QTest::newRow("primary account, trimmed")
        << QList<Entry>{{q, "openai_api_key", "  sk-a \n"}} << QString() << false << "sk-a";
    QTest::newRow("second account of the service")
        << QList<Entry>{{q, "api_key", "sk-b"}, {d, "openai_api_key", "sk-legacy"}} << QString() << false << "sk-b";
    QTest::newRow("legacy service, second account")
        << QList<Entry>{{d, "api_key", "sk-old"}} << QString() << false << "sk-old";
    QTest::newRow("blank entries are skipped")
        << QList<Entry>{{q, "openai_api_key", "   "}, {q, "api_key", ""}, {d, "openai_api_key", "sk-c"}} << QString()
        << false << "sk-c";
    QTest::newRow("blank entries, environment used")
        << QList<Entry>{{q, "openai_api_key", "   "}} << "  sk-env  " << false << "sk-env";
    QTest::newRow("store wins over environment")
        << QList<Entry>{{q, "openai_api_key", "sk-store"}} << "sk-env" << false << "sk-store";
    // startup_check_key() does accept this entry, as the row "account service" of its own table
    // shows. The lookup used for requests must not.
    QTest::newRow("start-up check service is not read")
        << QList<Entry>{{"api_key@Quenmira_OpenAI", "api_key", "sk-x"}} << QString() << false << QString();
    // An error of the store does not reach the caller; the search simply continues with the
    // environment.
    QTest::newRow("failing store counts as empty") << QList<Entry>{} << "sk-env" << true << "sk-env";
    QTest::newRow("blank environment") << QList<Entry>{} << " \t" << false << QString();
    QTest::newRow("nothing anywhere") << QList<Entry>{} << QString() << false << QString();
}

void TestAiHandlerClient::key_lookup()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, env);
    QFETCH(bool, store_fails);
    QFETCH(QString, expected);

    // fail_with is set after install_store() has written the entries, so the writes still succeed
    // and only the lookup meets the failure.
    install_store(entries)->fail_with = store_fails ? QStringLiteral("Secret Service unavailable") : QString();
    // isNull() and not isEmpty() decides here: the row with " \t" must set the variable to blanks,
    // which is a different case from leaving it unset.
    ScopedEnv key("OPENAI_API_KEY", env.isNull() ? std::nullopt : std::optional<QString>(env));
    const std::optional<QString> found = _load_api_key();
    // Whether a key was found is compared first, so an empty key returned in place of none would
    // fail here.
    QCOMPARE(found.has_value(), !expected.isNull());
    if (found) QCOMPARE(*found, expected);
}

// The full wording is compared, since these texts are meant for the user. init() has stored a key,
// so the store is emptied first.
void TestAiHandlerClient::missing_key_message()
{
    install_store();
    try {
        _ensure_openai_key();
        QFAIL("no error without a key");
    } catch (const std::runtime_error& e) {
        // The message holds an arrow outside ASCII, so both sides are decoded as UTF-8 before they
        // are compared.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromUtf8("No OpenAI API key configured. Open Settings → paste your key → Save API Key."));
    }
    QCOMPARE(QString::fromUtf8(OpenAIAuthError().what()),
             QString("Your OpenAI API key is missing or invalid.\n"
                     "Please open Settings and save a valid API key before analysing articles."));
}

// The key may change while the program runs. It is replaced in the store between two checks, and
// the second request has to carry the new one; a key cached by the client would send "sk-first"
// twice.
void TestAiHandlerClient::key_is_read_again_for_every_request()
{
    auto* store = install_store({{KEYRING_SERVICE, "openai_api_key", "sk-first"}});
    server_->set_default_reply(FakeReply::chat("pong"));
    QVERIFY(validate_openai_key(DEFAULT_MODEL));
    store->write(KEYRING_SERVICE, "openai_api_key", "sk-second");
    QVERIFY(validate_openai_key(DEFAULT_MODEL));
    const auto requests = server_->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer sk-first"));
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer sk-second"));
}

// Only the exact names of the two accepted models pass through. Anything else becomes the default
// model, even a name that differs by case or by one leading space, so an outdated setting still
// gives a usable request.
void TestAiHandlerClient::validate_model_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << "gpt-5.1-chat-latest"
                             << "gpt-5.1-chat-latest";
    QTest::newRow("advanced") << "gpt-5.2-chat-latest"
                              << "gpt-5.2-chat-latest";
    QTest::newRow("old model") << "gpt-4"
                               << "gpt-5.1-chat-latest";
    QTest::newRow("older model") << "gpt-3.5-turbo"
                                 << "gpt-5.1-chat-latest";
    QTest::newRow("case differs") << "GPT-5.2-chat-latest"
                                  << "gpt-5.1-chat-latest";
    QTest::newRow("padded") << " gpt-5.2-chat-latest"
                            << "gpt-5.1-chat-latest";
    QTest::newRow("empty") << ""
                           << "gpt-5.1-chat-latest";
}

void TestAiHandlerClient::validate_model()
{
    QFETCH(QString, model);
    QFETCH(QString, expected);
    // The namespace is needed: inside this class the plain name would find the test method, which
    // hides the function brought in by the using directive.
    QCOMPARE(ai_handler::validate_model(model), expected);
}

// The check is asked for "gpt-4", yet the body must name the default model, which shows that the
// model policy applies to the key check too.
void TestAiHandlerClient::key_check_request()
{
    server_->enqueue(FakeReply::chat("p"));
    QVERIFY(validate_openai_key("gpt-4"));
    QCOMPARE(server_->request_count(), 1);
    const auto r = server_->requests().at(0);
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
    QCOMPARE(r.header("Authorization"), "Bearer " + KEY.toUtf8());
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    // ordered_json keeps the order of insertion and the dumped texts are compared, so the order of
    // the fields counts as well as their values. array() states that the messages are a list of
    // one object, where bare braces would leave that to the library's rules for nested lists.
    const nlohmann::ordered_json expected = {
        {"model", "gpt-5.1-chat-latest"},
        {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", "ping"}}})},
        {"max_tokens", 1},
    };
    QCOMPARE(QString::fromStdString(r.json.dump()), QString::fromStdString(expected.dump()));

    // The time limit and the number of retries do not travel with the request, so they are read
    // from the planned request instead.
    const ChatRequest planned = _validation_request(DEFAULT_MODEL);
    QCOMPARE(planned.timeout_ms, 15000);
    QCOMPARE(planned.max_retries, 0);
}

// Only a 401 says that the key is bad. The other rows must let the check pass, so a rate limit, an
// outage, a refused field or a proxy's HTML page does not keep the user from working with a key
// that may be good.
void TestAiHandlerClient::key_check_outcomes_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("auth_error");
    QTest::addColumn<int>("requests");
    QTest::newRow("accepted") << FakeReply::chat("") << false << 1;
    QTest::newRow("rejected key") << FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error") << true
                                  << 1;
    QTest::newRow("rate limit") << quick(FakeReply::error(429, "Rate limit reached", "requests")) << false << 1;
    QTest::newRow("server error") << quick(FakeReply::error(500, "The server had an error")) << false << 1;
    QTest::newRow("refused field") << FakeReply::error(400, "Unsupported parameter: 'max_tokens'") << false << 1;
    QTest::newRow("forbidden is not an auth failure") << FakeReply::error(403, "Country not supported") << false << 1;
    // Qt itself sends a request once more when the connection closes before any answer.
    QTest::newRow("dropped connection") << FakeReply::dropped() << false << 2;
    QTest::newRow("not JSON") << FakeReply::raw(200, "<html>proxy page</html>", "text/html") << false << 1;
}

void TestAiHandlerClient::key_check_outcomes()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, auth_error);
    QFETCH(int, requests);
    // A default reply answers however many requests arrive, so an unwanted retry shows up in the
    // count below.
    server_->set_default_reply(reply);
    if (auth_error)
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL));
    else
        QVERIFY(validate_openai_key(DEFAULT_MODEL));
    QCOMPARE(server_->request_count(), requests);  // never retried by the client
}

// Two cases that look alike from outside but must end differently: without a key the check fails
// before anything is sent, while with a key and no reachable server it passes.
void TestAiHandlerClient::key_check_without_key_sends_nothing()
{
    install_store();
    QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL));
    QCOMPARE(server_->request_count(), 0);

    ScopedEnv unreachable("OPENAI_BASE_URL", closed_base_url());
    // The store was emptied above. Without this line the call would throw for the missing key and
    // never try the network.
    install_store({{KEYRING_SERVICE, "openai_api_key", KEY}});
    QVERIFY(validate_openai_key(DEFAULT_MODEL));  // no network: the user is not blocked
}

void TestAiHandlerClient::endpoint_from_environment_data()
{
    QTest::addColumn<QString>("base");  // null: unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QString() << "https://api.openai.com/v1/chat/completions";
    QTest::newRow("blank") << "  "
                           << "https://api.openai.com/v1/chat/completions";
    QTest::newRow("compatible server") << "http://localhost:8080/v1"
                                       << "http://localhost:8080/v1/chat/completions";
    QTest::newRow("trailing slash") << "https://proxy.example/openai/v1/"
                                    << "https://proxy.example/openai/v1/chat/completions";
}

void TestAiHandlerClient::endpoint_from_environment()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    ScopedEnv env("OPENAI_BASE_URL", base.isNull() ? std::nullopt : std::optional<QString>(base));
    QCOMPARE(_chat_completions_url(), expected);
}

// max_retries counts repeats, so 2 allows three attempts by the client. Requests can outnumber
// attempts: in the row with four drops, Qt's own resend uses up two drops per attempt, so the
// first two attempts take four requests and the third gets the answer, five in all.
void TestAiHandlerClient::retries_data()
{
    QTest::addColumn<QList<FakeReply>>("replies");
    QTest::addColumn<int>("max_retries");
    QTest::addColumn<int>("expected_requests");
    QTest::addColumn<QString>("expected");  // the content, or "error:" and the start of the message

    const FakeReply ok = FakeReply::chat("done");
    const FakeReply e500 = quick(FakeReply::error(500, "The server had an error while processing your request."));
    const FakeReply e429 = quick(FakeReply::error(429, "Rate limit reached for requests", "requests"));
    QTest::newRow("5xx then success") << QList<FakeReply>{e500, e500, ok} << 2 << 3 << "done";
    // The success queued in fourth place must stay unused: three attempts are spent on the 429
    // replies, and the last of them is reported.
    QTest::newRow("429 until out of retries")
        << QList<FakeReply>{e429, e429, e429, ok} << 2 << 3 << "error:Error code: 429 - Rate limit reached for requests";
    QTest::newRow("one retry only") << QList<FakeReply>{e500, e500, ok} << 1 << 2
                                    << "error:Error code: 500 - The server had an error";
    QTest::newRow("408 and 409 retried") << QList<FakeReply>{quick(FakeReply::error(408, "t")),
                                                             quick(FakeReply::error(409, "c")), ok}
                                         << 2 << 3 << "done";
    QTest::newRow("502 with a plain body")
        << QList<FakeReply>{quick(FakeReply::raw(502, "upstream overloaded", "text/plain"))} << 0 << 1
        << "error:Error code: 502 - upstream overloaded";
    // Each drop costs two requests: Qt resends once when the connection closes before any answer.
    QTest::newRow("dropped connections retried")
        << QList<FakeReply>{FakeReply::dropped(), FakeReply::dropped(), FakeReply::dropped(), FakeReply::dropped(), ok} << 2
        << 5 << "done";
    // A success waits behind the error in this row and the next. A wrong retry would therefore
    // return "done" and fail on the content as well as on the count.
    QTest::newRow("400 not retried") << QList<FakeReply>{FakeReply::error(400, "Invalid value for 'model'"), ok} << 2 << 1
                                     << "error:Error code: 400 - Invalid value for 'model'";
    QTest::newRow("401 not retried") << QList<FakeReply>{FakeReply::error(401, "Incorrect API key provided"), ok} << 2 << 1
                                     << "error:Error code: 401 - Incorrect API key provided";
    QTest::newRow("404 without a body") << QList<FakeReply>{FakeReply::raw(404, "")} << 2 << 1 << "error:Error code: 404";
}

void TestAiHandlerClient::retries()
{
    QFETCH(QList<FakeReply>, replies);
    QFETCH(int, max_retries);
    QFETCH(int, expected_requests);
    QFETCH(QString, expected);
    for (const FakeReply& r : replies) server_->enqueue(r);
    try {
        const ChatReply reply = _chat_completion(KEY, ping_request(max_retries));
        QCOMPARE(reply.content, expected);
    } catch (const ChatError& e) {
        const QString message = QString::fromUtf8(e.what());
        // mid(6) drops the "error:" mark. The first half of the condition catches an exception in
        // a row that expects content; the opposite mistake fails above, because no content equals
        // a text starting with "error:".
        QVERIFY2(expected.startsWith("error:") && message.startsWith(expected.mid(6)), qPrintable(message));
        // Holds in both directions: a 401 must be flagged as an authentication failure and no
        // other status may be.
        QCOMPARE(e.is_authentication(), message.startsWith("Error code: 401"));
    }
    QCOMPARE(server_->request_count(), expected_requests);
}

// The two columns are two headers a server may send, one in milliseconds and one in seconds or as
// a date. The first wins when it is a number: 250 gives 0.25 although the other says 7. When it
// cannot be read, as with "soon", the second is used.
void TestAiHandlerClient::retry_after_parsing_data()
{
    QTest::addColumn<QByteArray>("ms");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<double>("expected");  // -1: none
    QTest::newRow("none") << QByteArray() << QByteArray() << -1.0;
    QTest::newRow("seconds") << QByteArray() << QByteArray("2") << 2.0;
    QTest::newRow("fractional seconds") << QByteArray() << QByteArray("0.75") << 0.75;
    QTest::newRow("milliseconds win") << QByteArray("250") << QByteArray("7") << 0.25;
    QTest::newRow("bad milliseconds fall back") << QByteArray("soon") << QByteArray("3") << 3.0;
    QTest::newRow("http date") << QByteArray() << QByteArray("Wed, 21 Oct 2015 07:28:05 GMT") << 5.0;
    QTest::newRow("garbage") << QByteArray() << QByteArray("later please") << -1.0;
}

void TestAiHandlerClient::retry_after_parsing()
{
    QFETCH(QByteArray, ms);
    QFETCH(QByteArray, header);
    QFETCH(double, expected);
    // The clock is passed in, so the date row does not depend on when the test runs: from 07:28:00
    // to 07:28:05 is a wait of 5 seconds.
    const qint64 now = QDateTime(QDate(2015, 10, 21), QTime(7, 28, 0), Qt::UTC).toMSecsSinceEpoch();
    const std::optional<double> got = _retry_after_seconds(ms, header, now);
    QCOMPARE(got.has_value(), expected >= 0);
    if (got) QCOMPARE(*got, expected);
}

// The wait starts at 0.5 seconds, doubles with each retry done and stops growing at 8; after 10
// retries doubling alone would give 512. Full jitter takes a quarter off, so 1.0 becomes 0.75. A
// wait named by the server replaces all this, without jitter, unless it is zero or over a minute.
void TestAiHandlerClient::retry_delay_data()
{
    QTest::addColumn<int>("retries_done");
    QTest::addColumn<double>("server_wait");  // -1: none
    QTest::addColumn<double>("jitter");
    QTest::addColumn<double>("expected");
    QTest::newRow("first, no jitter") << 0 << -1.0 << 0.0 << 0.5;
    QTest::newRow("second, full jitter") << 1 << -1.0 << 1.0 << 0.75;
    QTest::newRow("capped at eight seconds") << 10 << -1.0 << 0.0 << 8.0;
    QTest::newRow("server wait honoured") << 0 << 3.5 << 1.0 << 3.5;
    QTest::newRow("server wait of zero ignored") << 1 << 0.0 << 0.0 << 1.0;
    QTest::newRow("server wait over a minute ignored") << 0 << 120.0 << 0.0 << 0.5;
}

void TestAiHandlerClient::retry_delay()
{
    QFETCH(int, retries_done);
    QFETCH(double, server_wait);
    QFETCH(double, jitter);
    QFETCH(double, expected);
    // Only a negative value becomes "none". The zero of its row is passed on as a real wait, so it
    // is the function that has to ignore it.
    QCOMPARE(_retry_delay_seconds(retries_done, server_wait < 0 ? std::nullopt : std::optional<double>(server_wait), jitter),
             expected);
}

// The reply comes after 3000 ms and the limit is 150 ms. Two requests arrive, so the limit applies
// to each attempt and a time-out counts as a reason to retry. Status 0 means that no HTTP answer
// was received.
void TestAiHandlerClient::time_out_is_retried_then_fails()
{
    server_->set_default_reply(FakeReply::chat("too late").after_ms(3000));
    ChatRequest request = ping_request(1);
    request.timeout_ms = 150;
    try {
        _chat_completion(KEY, request);
        QFAIL("no time-out");
    } catch (const ChatError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("Request timed out."));
        QCOMPARE(e.status(), 0);
    }
    QCOMPARE(server_->request_count(), 2);
}

// Silence, not slowness, is a stall: a reply whose bytes keep coming within the stall limit is
// waited for; one that sends nothing (or a byte now and then, further apart than the limit)
// ends as a time-out long before the overall limit, and before its answer would complete.
void TestAiHandlerClient::stalled_reply_times_out_data()
{
    // The test sets the stall limit to 400 ms. Silence of 4000 ms and gaps of 1000 ms exceed it,
    // while gaps of 60 ms stay below it.
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("times_out");
    const FakeReply answer = FakeReply::chat("late answer");
    QTest::newRow("never answers") << FakeReply(answer).after_ms(4000) << true;
    QTest::newRow("drips a byte a second") << FakeReply(answer).dripping(1000, 4) << true;
    QTest::newRow("keeps talking within the limit") << FakeReply(answer).dripping(60, 12) << false;
}

void TestAiHandlerClient::stalled_reply_times_out()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, times_out);
    server_->enqueue(reply);
    ChatRequest request = ping_request(0);
    // The overall limit stays at 15 seconds and no retry is allowed, so only the stall limit can
    // end these requests early.
    request.stall_timeout_ms = 400;
    try {
        const ChatReply got = _chat_completion(KEY, request);
        // Each branch checks times_out, so a row fails when it ends the wrong way and not only
        // when the text differs.
        QVERIFY2(!times_out, "the stalled reply was waited for");
        QCOMPARE(got.content, QString("late answer"));
    } catch (const ChatError& e) {
        QVERIFY2(times_out, e.what());
        QCOMPARE(QString::fromUtf8(e.what()), QString("Request timed out."));
    }
}

// Cancel ends the request in flight, or the back-off before a retry, at once: the call throws
// RequestCancelled instead of waiting for an answer that would otherwise have come.
void TestAiHandlerClient::cancel_ends_the_request_data()
{
    QTest::addColumn<QList<FakeReply>>("replies");
    QTest::addColumn<bool>("abort_all");
    const FakeReply slow = FakeReply::chat("too late").after_ms(4000);
    // Five seconds is short enough for the client to honour, so the worker is still in the
    // back-off when the flag is set. The reply queued after it would give "answered" if the cancel
    // went unnoticed.
    const FakeReply wait = FakeReply::error(429, "slow down").with_header("retry-after", "5");
    const FakeReply fine = FakeReply::chat("answered");
    QTest::newRow("flag, request in flight") << QList<FakeReply>{slow} << false;
    QTest::newRow("flag, waiting to retry") << QList<FakeReply>{wait, fine} << false;
    QTest::newRow("program ending, request in flight") << QList<FakeReply>{slow} << true;
}

void TestAiHandlerClient::cancel_ends_the_request()
{
    QFETCH(QList<FakeReply>, replies);
    QFETCH(bool, abort_all);
    for (const FakeReply& r : replies) server_->enqueue(r);
    const ai_handler::CancelFlag flag = ai_handler::make_cancel_flag();
    QString outcome;
    // The request blocks its thread, so it runs in a worker while this thread cancels it. The
    // lambda writes to locals by reference, so the worker has to finish before they are read or go
    // out of scope.
    QThread* worker = QThread::create([&] {
        const ai_handler::CancelScope scope(flag);
        try {
            outcome = _chat_completion(KEY, ping_request(1)).content;
        } catch (const ai_handler::RequestCancelled&) {
            outcome = QStringLiteral("cancelled");
        } catch (const std::exception& e) {
            outcome = QString::fromUtf8(e.what());
        }
    });
    worker->start();
    QTRY_COMPARE(server_->request_count(), 1);
    // The request has been counted but its answer may still be on the way. The pause lets the
    // worker reach the back-off in the second row, and is far shorter than the 4 or 5 seconds that
    // the rows would otherwise take.
    QTest::qWait(200);
    // Later tests in the same process send requests again, so abort_all_requests() must end what
    // is running without refusing what comes after.
    if (abort_all)
        ai_handler::abort_all_requests();
    else
        flag->store(true);
    // Longer than any row takes without a cancel, so a missed cancel shows up as a wrong outcome
    // below.
    QVERIFY(worker->wait(30000));
    delete worker;
    QCOMPARE(outcome, QStringLiteral("cancelled"));
    // A cancelled back-off must not send its retry.
    QCOMPARE(server_->request_count(), 1);
}

// With nothing listening there is no HTTP status, so status() is 0, and the failure must not pass
// for a rejected key.
void TestAiHandlerClient::connection_refused()
{
    ScopedEnv unreachable("OPENAI_BASE_URL", closed_base_url());
    try {
        _chat_completion(KEY, ping_request(0));
        QFAIL("no error");
    } catch (const ChatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith("Connection error: "), e.what());
        QCOMPARE(e.status(), 0);
        QVERIFY(!e.is_authentication());
    }
}

// The wording depends on the kind of endpoint: a chat server is named with its address, so the
// user can tell which machine to look at. is_no_connection() separates a server that was never
// reached from one that accepted the connection and then closed it.
void TestAiHandlerClient::connection_failures_named_data()
{
    QTest::addColumn<bool>("chat_server");
    QTest::addColumn<bool>("listening");  // false: nothing listens; true: the server drops the request
    QTest::addColumn<QString>("prefix");  // "$BASE" stands for the address
    QTest::addColumn<bool>("no_connection");

    QTest::newRow("OpenAI, refused") << false << false << "Connection error: Connection refused" << true;
    QTest::newRow("chat server, refused") << true << false << "Could not reach the chat server at $BASE: Connection refused"
                                          << true;
    // A server that took the connection was reached; it did not answer.
    QTest::newRow("chat server, dropped") << true << true << "Connection error with the chat server at $BASE: " << false;
}

void TestAiHandlerClient::connection_failures_named()
{
    QFETCH(bool, chat_server);
    QFETCH(bool, listening);
    QFETCH(QString, prefix);
    QFETCH(bool, no_connection);
    const QString base = listening ? server_->base_url() : closed_base_url();
    server_->set_default_reply(FakeReply::dropped());
    try {
        // The slash is added on purpose. The message must name the address without it, and the
        // recorded path must not hold a double slash. The empty key must lead to a request without
        // an Authorization header.
        _chat_completion(Endpoint{base + "/", QString(), chat_server}, ping_request(0));
        QFAIL("no error");
    } catch (const ChatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QString(prefix).replace("$BASE", base)), e.what());
        QCOMPARE(e.is_no_connection(), no_connection);
        QCOMPARE(e.status(), 0);
    }
    if (listening) {
        // Qt sends a request again, once, over a connection that closed under it.
        QVERIFY(server_->request_count() >= 1);
        // Goes through all recorded requests, so a repeat sent by Qt is held to the same rules as
        // the first.
        for (const testsupport::RecordedRequest& r : server_->requests()) {
            QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
            QCOMPARE(r.header("authorization"), QByteArray());  // no key, no header
        }
    }
}

// Draws the line between a reply with nothing in it and one that is malformed. Content that is
// null or absent gives an empty text, and missing usage gives 0 tokens; missing or empty choices,
// a body that is no JSON object and content that is not text are errors.
void TestAiHandlerClient::reply_shapes_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("expected");  // content, or "error:" and a part of the message
    QTest::addColumn<qint64>("tokens");

    QTest::newRow("content and usage") << FakeReply::chat("hello", 321) << "hello" << qint64(321);
    QTest::newRow("content null") << FakeReply::chat(std::nullopt, 5) << "" << qint64(5);
    QTest::newRow("no usage") << FakeReply::chat("x") << "x" << qint64(0);
    QTest::newRow("message without content")
        << FakeReply::raw(200, R"({"choices":[{"message":{"role":"assistant"}}]})") << "" << qint64(0);
    QTest::newRow("no choices") << FakeReply::raw(200, R"({"id":"x","usage":{"total_tokens":3}})") << "error:without choices"
                                << qint64(0);
    QTest::newRow("empty choices") << FakeReply::raw(200, R"({"choices":[]})") << "error:without choices" << qint64(0);
    QTest::newRow("not JSON") << FakeReply::raw(200, "Service temporarily unavailable", "text/plain")
                              << "error:not valid JSON" << qint64(0);
    QTest::newRow("JSON array") << FakeReply::raw(200, "[1,2]") << "error:not a JSON object" << qint64(0);
    QTest::newRow("content not text") << FakeReply::raw(200, R"({"choices":[{"message":{"content":[1,2]}}]})")
                                      << "error:not text" << qint64(0);
    // C3 opens a two-byte sequence but a space follows, and FF cannot occur in UTF-8. Each is
    // replaced by one U+FFFD and the text around them is kept, so one bad byte does not lose the
    // whole answer.
    QTest::newRow("invalid UTF-8 replaced")
        << FakeReply::raw(200, "{\"choices\":[{\"message\":{\"content\":\"caf\xC3 ok \xFF\"}}]}")
        << QString::fromUtf8("caf\uFFFD ok \uFFFD") << qint64(0);
    // Well below the 16 MB at which endless_reply_is_cut_off() expects a reply to be refused.
    const QString big(2 * 1024 * 1024, u'a');
    QTest::newRow("2 MB reply") << FakeReply::chat(big, 7) << big << qint64(7);
}

void TestAiHandlerClient::reply_shapes()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, expected);
    QFETCH(qint64, tokens);
    server_->enqueue(reply);
    try {
        const ChatReply got = _chat_completion(KEY, ping_request(0));
        // Sizes are compared first, so a truncated 2 MB reply is reported by its length.
        QCOMPARE(got.content.size(), expected.size());
        QCOMPARE(got.content, expected);
        QCOMPARE(got.total_tokens, tokens);
    } catch (const ChatError& e) {
        QVERIFY2(expected.startsWith("error:") && QString::fromUtf8(e.what()).contains(expected.mid(6)), e.what());
    }
    QCOMPARE(server_->request_count(), 1);
}

// The client must work on a thread that has no running event loop of its own, including the wait
// before a retry: the 503 forces one, and the answer comes with the second request.
void TestAiHandlerClient::request_from_worker_thread()
{
    server_->enqueue(quick(FakeReply::error(503, "busy")));
    server_->enqueue(FakeReply::chat("from a worker", 9));
    ChatReply reply;
    QString error;
    QThread* worker = QThread::create([&] {
        try {
            reply = _chat_completion(KEY, ping_request(1));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    worker->start();
    // This thread is blocked here, so the fake server has to answer without help from its event
    // loop.
    QVERIFY(worker->wait(30000));
    delete worker;
    // Checked before the content, so a failure prints the worker's exception and not just an empty
    // reply.
    QCOMPARE(error, QString());
    QCOMPARE(reply.content, QString("from a worker"));
    QCOMPARE(server_->request_count(), 2);
}

// A server may echo the key in its messages (as some compatible servers do for a rejected key);
// neither errors nor log lines nor standard output may carry it on.
void TestAiHandlerClient::key_never_leaks()
{
    const QByteArray echo = "Incorrect API key provided: " + KEY.toUtf8();
    // Both captures have to be in place before the first call, or early output would go unchecked.
    testsupport::LogCapture logs;
    testsupport::StdoutCapture out;
    QStringList errors;
    // Each attempt starts from a reset server with one fixed reply. An exception is collected and
    // not treated as a failure, because some of these calls throw and others report the problem by
    // printing it.
    auto attempt = [&](const FakeReply& reply, auto&& call) {
        server_->reset();
        server_->set_default_reply(reply);
        try {
            call();
        } catch (const std::exception& e) {
            errors << QString::fromUtf8(e.what());
        }
    };
    // The calls cover article analysis, the key check, paraphrasing and the bare client, since
    // each may pass the server's text on in its own way.
    const auto extract = [] { analyze_text_with_gpt("Some article text."); };
    const auto check = [] { validate_openai_key(DEFAULT_MODEL); };
    const auto paraphrase = [] { paraphrase_text_with_gpt("A passage to rewrite."); };
    const auto raw = [] { _chat_completion(KEY, ping_request(0)); };

    attempt(FakeReply::error(401, QString::fromUtf8(echo)), extract);
    attempt(FakeReply::error(401, QString::fromUtf8(echo)), check);
    attempt(FakeReply::error(400, QString::fromUtf8(echo)), paraphrase);
    attempt(quick(FakeReply::raw(500, echo, "text/plain")), extract);
    attempt(FakeReply::raw(200, "not json " + echo), raw);
    attempt(FakeReply::raw(200, "not json " + echo), extract);
    // The outer reply is valid JSON, but the text inside it breaks off at "oops". This reaches the
    // second parse, that of the model's answer, whose error output could quote the key.
    attempt(FakeReply::chat("{\"title\": \"" + QString::fromUtf8(echo) + "\" oops}"), extract);  // not JSON inside
    const QString printed = out.text();

    // Guards against an empty pass: if nothing had been thrown, the loop below would have nothing
    // to look at. The two checks for printed text further down do the same for standard output.
    QVERIFY(errors.size() >= 4);
    for (const QString& e : std::as_const(errors)) QVERIFY2(!e.contains(KEY), qPrintable(e));
    QVERIFY2(!printed.contains(KEY), qPrintable(printed));
    QVERIFY(printed.contains("Error communicating with OpenAI API: "));
    QVERIFY(printed.contains("JSON decode error: "));
    const QStringList lines = logs.messages();
    QVERIFY(!lines.isEmpty());  // debug lines were written, and checked
    for (const QString& line : lines) QVERIFY2(!line.contains(KEY), qPrintable(line));
}

// Both permanent and temporary redirects are covered, as are 302, which may turn a POST into a
// GET, and 307 and 308, which keep the method. Only the target's origin decides whether one is
// followed.
void TestAiHandlerClient::redirects_stay_on_the_origin_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("same_origin");
    QTest::newRow("307 to another server") << 307 << false;
    QTest::newRow("302 to another server") << 302 << false;
    QTest::newRow("308 to another server") << 308 << false;
    QTest::newRow("307 on the same server") << 307 << true;
}

void TestAiHandlerClient::redirects_stay_on_the_origin()
{
    QFETCH(int, status);
    QFETCH(bool, same_origin);
    // A second server on the same host has another port, and that alone makes it another origin.
    FakeOpenAIServer other;
    other.set_default_reply(FakeReply::chat("from the other host"));
    // A bare path stays on the server that sent it, while a full address leads away from it.
    const QByteArray target =
        same_origin ? QByteArray("/v1/moved/chat/completions") : (other.base_url() + "/chat/completions").toUtf8();
    server_->enqueue(FakeReply::raw(status, "").with_header("Location", target));
    // Queued behind the redirect. On the same origin it answers the followed request; otherwise it
    // would answer a wrong retry and so lead to the QFAIL below.
    server_->enqueue(FakeReply::chat("pong"));
    if (same_origin) {
        QCOMPARE(_chat_completion(KEY, ping_request(0)).content, QStringLiteral("pong"));
        QCOMPARE(server_->requests().at(1).path, QByteArray("/v1/moved/chat/completions"));
        return;
    }
    try {
        // Two retries are allowed here so that the count of one further down proves that none was
        // made.
        _chat_completion(KEY, ping_request(2));
        QFAIL("a redirect to another origin was followed");
    } catch (const ChatError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains("redirect") && message.contains(other.base_url()), qPrintable(message));
    }
    QCOMPARE(other.request_count(), 0);     // the key never went there
    QCOMPARE(server_->request_count(), 1);  // and a refused redirect is not retried

    // The key check treats it as any other outage, still without sending the key anywhere.
    server_->reset();
    server_->set_default_reply(FakeReply::raw(status, "").with_header("Location", target));
    QVERIFY(validate_openai_key(DEFAULT_MODEL));
    QCOMPARE(other.request_count(), 0);
}

// In the first row 975 dots come before the 31 characters of the key, which so fills places 976 to
// 1006. Clipping at 1,000 before redacting would leave its first 25 characters in the message, no
// longer recognisable as the whole key.
void TestAiHandlerClient::redaction_comes_before_the_cut_data()
{
    // The key without its leading "sk-", which is no secret by itself.
    const QString secret_part = KEY.mid(3);
    QTest::addColumn<QString>("message");
    // The service's text is clipped at 1,000 characters; a key straddling that point must not
    // survive in part.
    QTest::newRow("key straddles the cut") << QString(975, u'.') + KEY + QStringLiteral(" tail");
    QTest::newRow("key at the very end") << QString(1200, u'.') + KEY;
    // The last 12 characters only, as a server may quote just the end of a key.
    QTest::newRow("a run of the secret alone") << QStringLiteral("bad key ending in ") + secret_part.right(12);
    // Exactly ten characters, the shortest run that must be redacted, with a letter on either side
    // so that no word boundary helps to find it.
    QTest::newRow("a run inside other text") << QStringLiteral("x") + secret_part.mid(5, 10) + QStringLiteral("y");
}

void TestAiHandlerClient::redaction_comes_before_the_cut()
{
    QFETCH(QString, message);
    server_->set_default_reply(FakeReply::raw(400, message.toUtf8(), "text/plain"));
    QString error;
    try {
        _chat_completion(KEY, ping_request(0));
    } catch (const ChatError& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY(error.startsWith("Error code: 400 - "));
    const QString secret_part = KEY.mid(3);
    // Slides a window of ten characters over the secret part. It has 28 characters, so i runs from
    // 0 to 18 and every such run is looked for.
    for (qsizetype i = 0; i + 10 <= secret_part.size(); ++i)
        QVERIFY2(!error.contains(secret_part.mid(i, 10)), qPrintable(error.right(80)));
    // "sk-test-Se" takes in the prefix that the windows above leave out.
    QVERIFY2(!error.contains(KEY.left(10)), qPrintable(error.right(40)));  // not even the key's first part
    // The straddling row has 1011 characters and its marker starts at place 976, so "[redact"
    // still fits before the cut. The row with 1200 dots is exempt, because its key lies wholly
    // beyond the cut.
    QVERIFY2(error.contains("[redact") || message.size() > 1100, qPrintable(error.right(30)));  // the marker may be clipped
    QVERIFY(error.size() <= QStringLiteral("Error code: 400 - ").size() + 1001);

    // Shorter runs are ordinary text.
    QCOMPARE(_redact(QStringLiteral("id ") + secret_part.left(9), KEY), QStringLiteral("id ") + secret_part.left(9));
}

// A body without an end must not fill the memory. The client counts what it has received and gives
// up with an error of its own once the cap is passed.
void TestAiHandlerClient::endless_reply_is_cut_off()
{
    server_->set_default_reply(FakeReply::endless_body());
    // Time enough to reach the cap on a loaded machine, so the cap (not a timeout) ends it.
    ChatRequest request = ping_request(1);
    request.timeout_ms = 120000;
    try {
        _chat_completion(KEY, request);
        QFAIL("an endless reply was accepted");
    } catch (const ChatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("exceeded 16 MB"), e.what());
    }
    QCOMPARE(server_->request_count(), 1);  // a reply that is too large is not asked for again
}

// The lookup at start-up covers more places than the one used for requests, as it also accepts the
// service named after the account. Values are trimmed in the same way, and blanks in both the
// store and the environment count as no key.
void TestAiHandlerClient::start_up_check_reads_every_source_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");
    const QString q = KEYRING_SERVICE;
    QTest::newRow("main account") << QList<Entry>{{q, "openai_api_key", " sk-1 "}} << QString() << "sk-1";
    QTest::newRow("short account") << QList<Entry>{{q, "api_key", "sk-2"}} << QString() << "sk-2";
    QTest::newRow("account service") << QList<Entry>{{"api_key@Quenmira_OpenAI", "api_key", "sk-3"}} << QString() << "sk-3";
    // What the requests themselves would use counts too, so a working key never nags.
    QTest::newRow("legacy service") << QList<Entry>{{LEGACY_KEYRING_SERVICE, "api_key", "sk-4"}} << QString() << "sk-4";
    QTest::newRow("environment") << QList<Entry>{} << "sk-env"
                                 << "sk-env";
    QTest::newRow("blank everywhere") << QList<Entry>{{q, "openai_api_key", "  "}} << "  " << QString();
}

void TestAiHandlerClient::start_up_check_reads_every_source()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    install_store(entries);
    ScopedEnv key("OPENAI_API_KEY", env.isNull() ? std::nullopt : std::optional<QString>(env));
    QCOMPARE(startup_check_key().value_or(QString()), expected);
}

// Follows one key from saving to reading. save_key() writes it to each account of
// KEYRING_ACCOUNTS, so reading still succeeds when the first account is blank.
void TestAiHandlerClient::saved_key_read_and_written_in_one_place()
{
    auto* store = install_store();
    QVERIFY(!read_saved_key());
    save_key(QStringLiteral("sk-saved"));
    for (const QString& account : KEYRING_ACCOUNTS)
        QCOMPARE(store->read(KEYRING_SERVICE, account), std::optional<QString>("sk-saved"));
    store->write(KEYRING_SERVICE, "openai_api_key", "   ");
    QCOMPARE(read_saved_key(), std::optional<QString>("sk-saved"));  // the next account
    // From here on the store fails. Reading and saving the key must pass that on as a StoreError,
    // so the caller can tell a locked keyring from a missing key, whereas _load_api_key() reports
    // no key.
    store->fail_with = QStringLiteral("The keyring is locked");
    QVERIFY_THROWS_EXCEPTION(credential_store::StoreError, read_saved_key());
    QVERIFY_THROWS_EXCEPTION(credential_store::StoreError, save_key(QStringLiteral("sk-x")));
    QVERIFY(!_load_api_key());  // the requests count a failing store as empty
}

// Runs the tests under a QCoreApplication: Qt's network classes need an application object, but no
// display is required.
QTEST_GUILESS_MAIN(TestAiHandlerClient)
#include "tst_ai_handler_client.moc"
