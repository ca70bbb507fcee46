// Field extraction from an article's text, over real HTTP to the fake server: the request as
// sent, the reading of the model's reply, the empty results and the lines on standard output.
#include "modules/ai_handler.h"
#include "modules/credential_store.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/output_capture.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

using namespace ai_handler;
using testsupport::FakeOpenAIServer;
using testsupport::FakeReply;
using testsupport::ScopedEnv;
using json = nlohmann::ordered_json;

namespace {

// Given to the fake service in init() and expected back in the authorization header by
// request_as_sent().
const QString KEY = QStringLiteral("sk-extraction-test-key");

// Reads the whole file as UTF-8. A file that cannot be opened aborts the run through qFatal, so a
// test never goes on to compare against an empty string.
QString fixture(const QString& name)
{
    QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/ai_handler/") + name);
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

// Builds the smallest useful model answer: only the title varies, and every field other than title
// and year is left for the code under test to fill in.
QString reply_json(const QString& title)
{
    return QString::fromStdString(json{{"title", title.toStdString()}, {"year", "2020"}}.dump());
}

struct Outcome {
    ArticleData data;
    // Stays at -1 when the call throws, which sets it apart from the 0 that comes with an empty
    // result.
    int tokens = -1;
    QString printed;
    bool auth_error = false;
};

// Makes one extraction call and gathers everything a caller could observe. Only OpenAIAuthError is
// caught; the other failures tested here come back as empty data with a line in printed, and any
// other exception would fail the test.
Outcome run(const QString& text, const QString& model = DEFAULT_MODEL)
{
    Outcome out;
    testsupport::LogCapture quiet;  // keeps log lines out of the captured output
    testsupport::StdoutCapture capture;
    try {
        // The assignment happens after the call has returned, so a throw leaves both members at
        // their defaults.
        std::tie(out.data, out.tokens) = analyze_text_with_gpt(text, model);
    } catch (const OpenAIAuthError&) {
        out.auth_error = true;
    }
    out.printed = capture.text();
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. init() and cleanup() run around every row, so each row talks to its own server, with
// its own queue of replies and its own request count.
class TestAiHandlerExtraction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void request_as_sent_data();
    void request_as_sent();
    void text_is_capped_in_characters();
    void extract_json_data();
    void extract_json();
    void replies_data();
    void replies();
    void one_retry_then_empty_result();
    void auth_failures_raise();
    void runs_on_a_pool_worker();

private:
    // The service choice is read from the settings store: the user's own choice stays out.
    testsupport::PrivateSettingsStore settings_store_;
    std::unique_ptr<testsupport::FakeAiService> service_;
    // Not owned: points into service_ and is valid only between init() and cleanup().
    FakeOpenAIServer* server_ = nullptr;
};

void TestAiHandlerExtraction::initTestCase()
{
    _load_environment_once();  // before the tests set up their own environment
}

void TestAiHandlerExtraction::init()
{
    service_ = std::make_unique<testsupport::FakeAiService>(KEY);
    server_ = &service_->server;
}

void TestAiHandlerExtraction::cleanup()
{
    server_ = nullptr;
    service_.reset();
}

void TestAiHandlerExtraction::request_as_sent_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("sent_model");
    QTest::addColumn<QString>("prompt_fixture");
    QTest::newRow("standard") << DEFAULT_MODEL << DEFAULT_MODEL << "extraction_prompt_standard.txt";
    QTest::newRow("advanced") << ADVANCED_MODEL << ADVANCED_MODEL << "extraction_prompt_advanced.txt";
    // The only row where the two models differ: "gpt-4" goes in, and both the model sent and the
    // prompt must be those of the default.
    QTest::newRow("old model gets the standard profile") << "gpt-4" << DEFAULT_MODEL << "extraction_prompt_standard.txt";
}

void TestAiHandlerExtraction::request_as_sent()
{
    QFETCH(QString, model);
    QFETCH(QString, sent_model);
    QFETCH(QString, prompt_fixture);
    server_->enqueue(FakeReply::chat(reply_json("T"), 10));
    run(fixture("extraction_article.txt"), model);

    // Checked first because at(0) below needs a recorded request.
    QCOMPARE(server_->request_count(), 1);
    const testsupport::RecordedRequest r = server_->requests().at(0);
    QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
    QCOMPARE(r.header("authorization"), "Bearer " + KEY.toUtf8());
    QStringList fields;
    for (auto it = r.json.begin(); it != r.json.end(); ++it) fields << QString::fromStdString(it.key());
    // Names and order must both match, so a field added to the request fails here. The check also
    // guards the lookups below: r is const, and operator[] on a const JSON object requires the key
    // to exist.
    QCOMPARE(fields, QStringList({"model", "messages", "max_completion_tokens"}));
    QCOMPARE(QString::fromStdString(r.json["model"].get<std::string>()), sent_model);
    QCOMPARE(r.json["max_completion_tokens"].get<int>(), 1100);

    const json& messages = r.json["messages"];
    QCOMPARE(int(messages.size()), 2);
    QCOMPARE(QString::fromStdString(messages[0]["role"].get<std::string>()), QString("system"));
    QCOMPARE(QString::fromStdString(messages[0]["content"].get<std::string>()),
             QString("You must output a single valid JSON object with the specified keys and nothing else. "
                     "Follow the STYLE PROFILE strictly for tone, register, and interpretive depth."));
    QCOMPARE(QString::fromStdString(messages[1]["role"].get<std::string>()), QString("user"));
    // The fixture holds the complete user message, article text included, so any change to the
    // prompt's wording needs the fixtures changed with it.
    QCOMPARE(QString::fromStdString(messages[1]["content"].get<std::string>()), fixture(prompt_fixture));

    // The timeout and retry limit are not among the fields sent, so they are read from the request
    // object itself, built here with an empty text.
    const ChatRequest planned = _extraction_request(model, QString());
    QCOMPARE(planned.timeout_ms, 75000);
    QCOMPARE(planned.max_retries, 1);
}

void TestAiHandlerExtraction::text_is_capped_in_characters()
{
    // 30,000 characters outside the basic plane: 60,000 UTF-16 units, cut after 24,000 characters.
    QString text;
    // Each pass appends a surrogate pair, that is, one character in two UTF-16 units.
    for (int i = 0; i < 30000; ++i) text += QString::fromUcs4(U"\U0001F600", 1);
    const QString capped = _cap_text_for_model(text, DEFAULT_MODEL);
    // 24,000 characters of two units each. A cap counted in units would stop at 24,000 and keep
    // only half of the allowed text.
    QCOMPARE(capped.size(), 48000);
    // Ending on a low surrogate shows that the cut did not split a pair.
    QVERIFY(capped.back().isLowSurrogate());

    server_->enqueue(FakeReply::chat(reply_json("T")));
    // Mixed widths: 47,000 units are 23,500 characters, which leaves room for 500 of the 3,000
    // single-unit letters before the cap of 24,000.
    run(text.left(47000) + QString(3000, u'b'));
    const QString prompt =
        QString::fromStdString(server_->requests().at(0).json["messages"][1]["content"].get<std::string>());
    QVERIFY(prompt.endsWith("Journal Article Text:\n        " + text.left(47000) + QString(500, u'b')));
}

void TestAiHandlerExtraction::extract_json_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "{}";
    QTest::newRow("blank") << " \n "
                           << "{}";
    QTest::newRow("plain") << R"({"a": 1})"
                           << R"({"a": 1})";
    QTest::newRow("fenced json") << "```json\n{\"a\": 1}\n```"
                                 << R"({"a": 1})";
    QTest::newRow("fenced, no language") << "```\n{\"a\": 1}\n```  "
                                         << R"({"a": 1})";
    QTest::newRow("commentary around") << "Here is the object:\n{\"a\": {\"b\": 2}}\nHope this helps!"
                                       << R"({"a": {"b": 2}})";
    // The object is taken to end at the last closing brace, the one after 2, and one brace is
    // added to balance it. "c" comes after that point and is lost.
    QTest::newRow("missing final brace") << R"({"a": {"b": 2}, "c": "d")"
                                         << R"({"a": {"b": 2}})";
    // Here the last closing brace ends the inner object, so adding one brace restores the whole
    // text and nothing is lost.
    QTest::newRow("missing final brace after inner object") << R"({"c": "d", "a": {"b": 2})"
                                                            << R"({"c": "d", "a": {"b": 2}})";
    // The comma and the white space after it go, while the space before it stays, giving "1 }".
    // Commas between values, as in [1,2], are untouched.
    QTest::newRow("trailing commas") << "{\"a\": [1,2], \"b\": {\"c\": 1 ,\n },\n}"
                                     << "{\"a\": [1,2], \"b\": {\"c\": 1 }}";
    QTest::newRow("no braces") << "I cannot help with that."
                               << "{}";
    QTest::newRow("braces in the wrong order") << "} and {"
                                               << "{}";
    QTest::newRow("fence inside a line stays") << "Result: ```json {\"a\": 1}"
                                               << "{\"a\": 1}";
}

void TestAiHandlerExtraction::extract_json()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    // Compares text, not parsed JSON, so spacing in the expected column matters.
    QCOMPARE(_extract_json_from_text(content), expected);
}

void TestAiHandlerExtraction::replies_data()
{
    QTest::addColumn<FakeReply>("reply");
    // An empty but non-null title means something else: the result has its fields, and the title
    // is blank.
    QTest::addColumn<QString>("title");  // null: the result is empty
    QTest::addColumn<int>("tokens");
    // Empty means nothing may be printed. A value ending in a newline must match the whole output;
    // any other value is only its beginning.
    QTest::addColumn<QString>("printed");  // the start of what is written to standard output

    const QString obj = R"({"title": "Trust at Work", "year": "2020", "document_type": "empirical study"})";
    QTest::newRow("plain object") << FakeReply::chat(obj, 1234) << "Trust at Work" << 1234 << "";
    QTest::newRow("fenced") << FakeReply::chat("```json\n" + obj + "\n```", 5) << "Trust at Work" << 5 << "";
    QTest::newRow("commentary") << FakeReply::chat("Sure!\n" + obj + "\nDone.", 5) << "Trust at Work" << 5 << "";
    QTest::newRow("missing final brace") << FakeReply::chat(R"({"title": "Trust at Work", "x": {"y": 1})", 5)
                                         << "Trust at Work" << 5 << "";
    QTest::newRow("trailing comma") << FakeReply::chat(R"({"title": "Trust at Work",})") << "Trust at Work" << 0 << "";
    // Without braces the extraction yields "{}", which parses, so this counts as a result and
    // keeps its 17 tokens.
    QTest::newRow("no braces: twelve empty fields") << FakeReply::chat("I cannot do that.", 17) << "" << 17 << "";
    QTest::newRow("content null") << FakeReply::chat(std::nullopt, 3) << "" << 3 << "";
    // Braces are found but the text between them does not parse: the result is empty, and the 99
    // tokens reported are dropped to 0.
    QTest::newRow("not JSON between the braces")
        << FakeReply::chat("{title: Trust}", 99) << QString() << 0 << "JSON decode error: [json.exception.parse_error";
    // Sent as raw bytes because 0xC3 opens a two-byte sequence and the space after it cannot
    // complete one. Only that byte is replaced; the rest of the title survives.
    QTest::newRow("invalid UTF-8 is replaced")
        << FakeReply::raw(200, "{\"choices\":[{\"message\":{\"content\":\"{\\\"title\\\": \\\"Caf\xC3 Study\\\"}\"}}]}")
        << QString::fromUtf8("Caf\uFFFD Study") << 0 << "";
    QString big;
    while (big.size() < 2 * 1024 * 1024) big += QStringLiteral("Guided by Agency Theory, firms model risk; ");
    QTest::newRow("2 MB reply") << FakeReply::chat(
                                       QString::fromStdString(json{{"title", "Big"}, {"summary", big.toStdString()}}.dump()),
                                       8)
                                << "Big" << 8 << "";
    QTest::newRow("body not JSON")
        << FakeReply::raw(200, "<html>gateway</html>", "text/html") << QString() << 0
        << "Error communicating with OpenAI API: The service sent a reply that is not valid JSON: ";
    QTest::newRow("no choices") << FakeReply::raw(200, R"({"object": "chat.completion"})") << QString() << 0
                                << "Error communicating with OpenAI API: The service sent a reply without choices.\n";
    QTest::newRow("refused request")
        << FakeReply::error(400, "Invalid 'max_completion_tokens'") << QString() << 0
        << "Error communicating with OpenAI API: Error code: 400 - Invalid 'max_completion_tokens'\n";
    QTest::newRow("dropped connection") << FakeReply::dropped() << QString() << 0
                                        << "Error communicating with OpenAI API: Connection error: ";
}

void TestAiHandlerExtraction::replies()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, title);
    QFETCH(int, tokens);
    QFETCH(QString, printed);
    // A default reply, unlike a queued one, also answers a retry, so rows whose request is
    // repeated see the same reply again.
    server_->set_default_reply(reply);
    const Outcome out = run("Article text without a year or a venue.");
    QVERIFY(!out.auth_error);
    if (printed.isEmpty())
        QVERIFY2(out.printed.isEmpty(), qPrintable(out.printed));
    else if (printed.endsWith(u'\n'))
        QCOMPARE(out.printed, printed);
    else
        QVERIFY2(out.printed.startsWith(printed) && out.printed.endsWith(u'\n'), qPrintable(out.printed));
    QCOMPARE(out.tokens, tokens);
    if (title.isNull()) {
        QVERIFY(out.data.isEmpty());
        return;
    }
    QCOMPARE(_value(out.data, "title"), title);
    for (const QString& key : REVIEW_FIELD_KEYS) QVERIFY2(_has(out.data, key), qPrintable(key));
    // Singles out the "plain object" row by its token count, since other rows share the title.
    if (title == "Trust at Work" && tokens == 1234) {
        // The model's own order, with the keys it left out appended in field order.
        QCOMPARE(out.data.at(0).first, QString("title"));
        QCOMPARE(out.data.at(1).first, QString("year"));
        QCOMPARE(out.data.at(2), (QPair<QString, QVariant>("document_type", QString("empirical study"))));
        QCOMPARE(out.data.at(3).first, QString("authors"));
        // Three keys from the reply plus ten appended; document_type is kept although it is not
        // one of the twelve fields.
        QCOMPARE(out.data.size(), 13);
    }
}

void TestAiHandlerExtraction::one_retry_then_empty_result()
{
    server_->set_default_reply(
        FakeReply::error(503, "The engine is currently overloaded").with_header("retry-after-ms", "5"));
    const Outcome out = run("text");
    // The first attempt and a single retry. The header asks for a wait of 5 ms, which keeps the
    // test short.
    QCOMPARE(server_->request_count(), 2);
    QVERIFY(out.data.isEmpty());
    QCOMPARE(out.tokens, 0);
    // An exact match, so two failed attempts must still print just one line.
    QCOMPARE(out.printed,
             QString("Error communicating with OpenAI API: Error code: 503 - The engine is currently overloaded\n"));
}

void TestAiHandlerExtraction::auth_failures_raise()
{
    server_->set_default_reply(FakeReply::error(401, "Incorrect API key provided: sk-ext***key."));
    Outcome out = run("text");
    QVERIFY(out.auth_error);
    QCOMPARE(out.printed, QString());
    // A rejected key is not retried, unlike the 503 above.
    QCOMPARE(server_->request_count(), 1);

    // Replaces the credential store with a new one into which no key is put. The call must then
    // fail before anything is sent, hence the count of 0 after the reset.
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    server_->reset();
    out = run("text");
    QVERIFY(out.auth_error);
    QCOMPARE(server_->request_count(), 0);
}

// As the import runs it: a pool of one worker, the calling thread polling for the result.
void TestAiHandlerExtraction::runs_on_a_pool_worker()
{
    // Replies are used in the order queued: the worker's first attempt fails and its retry gets
    // the answer.
    server_->enqueue(FakeReply::error(500, "hiccup").with_header("retry-after-ms", "5"));
    server_->enqueue(FakeReply::chat(reply_json("From the worker"), 21));
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QFuture<std::pair<ArticleData, int>> future =
        QtConcurrent::run(&pool, [] { return analyze_text_with_gpt("Article text", ADVANCED_MODEL); });
    // Events are processed on this thread until the worker is done, so result() below does not
    // block.
    while (!future.isFinished()) {
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }
    const auto [data, tokens] = future.result();
    QCOMPARE(_value(data, "title"), QString("From the worker"));
    QCOMPARE(tokens, 21);
    QCOMPARE(server_->request_count(), 2);
}

// Runs the tests with a QCoreApplication, without a GUI. The .moc include is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAiHandlerExtraction)
#include "tst_ai_handler_extraction.moc"
