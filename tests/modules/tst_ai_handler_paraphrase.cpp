// Paraphrasing over real HTTP to the fake server: the request, the strategies by attempt, the
// output limit, the tries on transient failures and the final error.
#include "modules/ai_handler.h"
#include "modules/credential_store.h"
#include "support/fake_openai_server.h"

#include <QtTest/QTest>

#include <climits>

using namespace ai_handler;
using testsupport::FakeOpenAIServer;
using testsupport::FakeReply;
using testsupport::ScopedEnv;

namespace {

// init() hands this key to FakeAiService, and request_as_sent() expects it back after "Bearer " in
// the authorization header, so both sides have to use this one constant.
const QString KEY = QStringLiteral("sk-paraphrase-test-key");

// Builds a text of exactly n words whose gaps vary. Items 0, 7, 14 and so on end in a line break,
// so joining with a space leaves "\n " between them and the next word. A word count must treat
// such a run as one gap; for n = 8 the last item also ends the text with a line break.
QString words(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i) list << (i % 7 == 0 ? QStringLiteral("word\n") : QStringLiteral("word"));
    return list.join(u' ');
}

// Index 0 is the system prompt and index 1 the user prompt, the order request_as_sent() checks by
// role. The content has to be a plain JSON string for get<std::string>() to convert it.
QString message(const testsupport::RecordedRequest& r, int index)
{
    return QString::fromStdString(r.json["messages"][index]["content"].get<std::string>());
}

// Fails the current test unless `fn` throws std::runtime_error with exactly `expected`.
template <typename Fn>
bool throws_with(Fn&& fn, const QString& expected)
{
    // Only std::runtime_error and types derived from it are caught; anything else passes through
    // to Qt Test. The result is a bool, so callers wrap it in QVERIFY to make a mismatch count.
    try {
        fn();
    } catch (const std::runtime_error& e) {
        // The text is decoded as UTF-8 because the missing-key message contains arrows, which must
        // compare equal to the expected QString.
        if (QString::fromUtf8(e.what()) == expected) return true;
        // QVERIFY reports just the failed expression, so the actual message is logged here to make
        // a mismatch readable.
        qWarning("got: %s", e.what());
        return false;
    }
    qWarning("nothing thrown");
    return false;
}

// The header asks for a wait of 5 ms before the next request, which matters in tests that go
// through six or nine of these replies. The message text reappears in the final error, so the
// give-up test has to change along with it.
FakeReply rate_limited()
{
    return FakeReply::error(429, "Rate limit reached for requests", "requests").with_header("retry-after-ms", "5");
}

}  // namespace

class TestAiHandlerParaphrase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void blank_text_sends_nothing_data();
    void blank_text_sends_nothing();
    void missing_key();
    void request_as_sent();
    void strategy_by_attempt_data();
    void strategy_by_attempt();
    void output_limit_data();
    void output_limit();
    void quotes_stripped_data();
    void quotes_stripped();
    void empty_reply_fails_at_once();
    void final_failures_data();
    void final_failures();
    void transient_failures_are_tried_again();
    void transient_failures_give_up_after_three_tries();

private:
    // The service choice is read from the settings store: the user's own choice stays out.
    testsupport::PrivateSettingsStore settings_store_;
    std::unique_ptr<testsupport::FakeAiService> service_;
    // Points into service_ and owns nothing, so it is valid only between init() and cleanup().
    FakeOpenAIServer* server_ = nullptr;
};

void TestAiHandlerParaphrase::initTestCase()
{
    // Qt Test runs initTestCase() before the first init(), so this call has finished before any
    // FakeAiService exists.
    _load_environment_once();
}

void TestAiHandlerParaphrase::init()
{
    service_ = std::make_unique<testsupport::FakeAiService>(KEY);
    server_ = &service_->server;
}

void TestAiHandlerParaphrase::cleanup()
{
    // The borrowed pointer is cleared before its owner is destroyed, so it never dangles.
    server_ = nullptr;
    service_.reset();
}

void TestAiHandlerParaphrase::blank_text_sends_nothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("with_key");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("spaces and line breaks") << "  \n\t \r\n " << true;
    // Pins the order of the checks: blank text has to return before the key is looked up, or this
    // row would end in the missing-key error instead of an empty string.
    QTest::newRow("blank, no key needed") << "   " << false;
}

void TestAiHandlerParaphrase::blank_text_sends_nothing()
{
    QFETCH(QString, text);
    QFETCH(bool, with_key);
    // Replaces the backend with an empty one. The same call makes non-blank text fail in
    // missing_key(), so here it shows that blank text never gets as far as needing a key.
    if (!with_key) credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    QCOMPARE(paraphrase_text_with_gpt(text), QString(""));
    QCOMPARE(server_->request_count(), 0);
}

// This error comes without the "OpenAI error while paraphrasing: " prefix that failures of the
// request itself carry, and it is thrown before anything is sent.
void TestAiHandlerParaphrase::missing_key()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    QVERIFY(throws_with([] { paraphrase_text_with_gpt("Some passage."); },
                        QString::fromUtf8("No OpenAI API key configured. Open Settings → paste your key → Save API Key.")));
    QCOMPARE(server_->request_count(), 0);
}

void TestAiHandlerParaphrase::request_as_sent()
{
    server_->enqueue(FakeReply::chat("A rewritten passage."));
    // The leading spaces and the trailing line break are deliberate: the user message is later
    // compared with this untrimmed text, so trimming before sending would break the test.
    const QString text = QStringLiteral("  Trust matters at work (Vrellin, 2011).\n");
    QCOMPARE(paraphrase_text_with_gpt(text, "gpt-3.5-turbo", 0), QString("A rewritten passage."));

    QCOMPARE(server_->request_count(), 1);
    const testsupport::RecordedRequest r = server_->requests().at(0);
    QCOMPARE(r.header("authorization"), "Bearer " + KEY.toUtf8());
    QStringList fields;
    for (auto it = r.json.begin(); it != r.json.end(); ++it) fields << QString::fromStdString(it.key());
    // The comparison covers order as well as names. Sorted keys would put max_completion_tokens
    // first, so the recorded JSON has to keep the order in which the fields were sent.
    QCOMPARE(fields, QStringList({"model", "messages", "max_completion_tokens"}));
    // The call asked for "gpt-3.5-turbo", so this checks that the name is replaced before sending.
    // strategy_by_attempt() shows the other case, where ADVANCED_MODEL goes out unchanged.
    QCOMPARE(QString::fromStdString(r.json["model"].get<std::string>()), QString("gpt-5.1-chat-latest"));
    QCOMPARE(r.json["max_completion_tokens"].get<int>(), 512);
    QCOMPARE(int(r.json["messages"].size()), 2);
    QCOMPARE(QString::fromStdString(r.json["messages"][0]["role"].get<std::string>()), QString("system"));
    QCOMPARE(QString::fromStdString(r.json["messages"][1]["role"].get<std::string>()), QString("user"));
    // The prompt is compared in full, so any change of wording has to be made here too. Only the
    // entry point line depends on the attempt; "context-first" belongs to attempt 0.
    QCOMPARE(
        message(r, 0),
        QString("You are an academic and professional writing editor.\n"
                "Rewrite the input text in a formal scholarly register suitable for peer-reviewed writing.\n"
                "Preserve meaning, nuance, and technical precision.\n"
                "Do not add new claims, examples, or references.\n"
                "Retain all in-text citations exactly as they appear (e.g., (Vrellin, 2011)); do not alter formatting, "
                "author names, or years.\n"
                "Avoid bullet points and quotation marks.\n"
                "CRITICAL: Do not mirror the original sentence-by-sentence.\n"
                "CRITICAL: The first sentence must perform a DIFFERENT rhetorical function than the first sentence of "
                "the original text.\n"
                "CRITICAL: Do NOT begin the paragraph with a definition of the main construct unless the structural "
                "strategy explicitly requires it.\n"
                "CRITICAL: Reorder ideas according to the specified structural strategy, not the original paragraph flow.\n"
                "CRITICAL: Use a clearly different sentence order and clause grouping than the original text.\n"
                "CRITICAL: The opening sentence MUST follow the specified structural entry point exactly.\n"
                "Before responding, ensure the paragraph does not follow the same sentence order or rhetorical flow as "
                "the input.\n"
                "Keep the rewrite roughly similar length (about -15% to +20%).\n"
                "MANDATORY STRUCTURAL ENTRY POINT: Begin with the applied or contextual setting (context-first).\n"
                "Begin the paragraph according to this entry point, not the original ordering.\n"
                "Output only the rewritten passage."));
    QCOMPARE(message(r, 1),
             QString("Paraphrase the following passage in academic/professional English.\n"
                     "Ensure the rewrite is meaning-equivalent but structurally different, with re-ordered ideas where "
                     "appropriate.\n\n") +
                 text);

    // No time-out or retry count of its own: the client's defaults.
    const ChatRequest planned = _paraphrase_request(DEFAULT_MODEL, text, 0);
    // Neither value is among the three body fields checked above, so the planned request is
    // inspected directly instead of the recorded one.
    QCOMPARE(planned.timeout_ms, CLIENT_DEFAULT_TIMEOUT_MS);
    QCOMPARE(planned.max_retries, CLIENT_DEFAULT_MAX_RETRIES);
}

// Five strategies are chosen by the attempt modulo 5, with the remainder brought into 0 to 4.
// Attempt 7 gives 2, "implication-first", and -1 gives 4, the same "example-first" as attempt 4.
void TestAiHandlerParaphrase::strategy_by_attempt_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QString>("label");
    QTest::newRow("0") << 0 << "(context-first)";
    QTest::newRow("1") << 1 << "(mechanism-first)";
    QTest::newRow("3") << 3 << "(problem-first)";
    QTest::newRow("4") << 4 << "(example-first)";
    QTest::newRow("5 wraps") << 5 << "(context-first)";
    QTest::newRow("7") << 7 << "(implication-first)";
    QTest::newRow("-1") << -1 << "(example-first)";
    // INT_MIN % 5 is -3 in C++, and adding 5 gives 2, "implication-first". Negating the attempt
    // first would overflow, as INT_MIN has no positive counterpart in int.
    QTest::newRow("most negative") << INT_MIN << "(implication-first)";
}

void TestAiHandlerParaphrase::strategy_by_attempt()
{
    QFETCH(int, attempt);
    QFETCH(QString, label);
    server_->enqueue(FakeReply::chat("ok"));
    paraphrase_text_with_gpt("A short passage.", ADVANCED_MODEL, attempt);
    const testsupport::RecordedRequest r = server_->requests().at(0);
    QCOMPARE(QString::fromStdString(r.json["model"].get<std::string>()), ADVANCED_MODEL);
    const QString system = message(r, 0);
    const qsizetype at = system.indexOf("MANDATORY STRUCTURAL ENTRY POINT: Begin ");
    QVERIFY(at > 0);
    // Cuts out the entry point line without its line break, so that the label is checked on this
    // line alone and not somewhere else in the prompt.
    const QString line = system.mid(at, system.indexOf(u'\n', at) - at);
    QVERIFY2(line.endsWith(" " + label + "."), qPrintable(line));
}

// The limit is 1.6 per word, rounded down and kept within 512 to 1200. The rows sit on the edges:
// 320 words give exactly 512, 321 give 513.6 and so 513, 749 give 1198.4 and so 1198, 750 reach
// 1200, and 2000 would give 3200 but are capped.
void TestAiHandlerParaphrase::output_limit_data()
{
    QTest::addColumn<int>("word_count");
    QTest::addColumn<int>("limit");
    QTest::newRow("1 word") << 1 << 512;
    QTest::newRow("100 words") << 100 << 512;
    QTest::newRow("320 words") << 320 << 512;
    QTest::newRow("321 words") << 321 << 513;
    QTest::newRow("400 words") << 400 << 640;
    QTest::newRow("500 words") << 500 << 800;
    QTest::newRow("749 words") << 749 << 1198;
    QTest::newRow("750 words") << 750 << 1200;
    QTest::newRow("2000 words") << 2000 << 1200;
}

void TestAiHandlerParaphrase::output_limit()
{
    QFETCH(int, word_count);
    QFETCH(int, limit);
    // The white space added at both ends must not count as extra words.
    QCOMPARE(_paraphrase_output_limit("  " + words(word_count) + "\n\n"), limit);
    // One row also goes through a real request, to show that the computed limit is what gets sent.
    // Its 800 lies between the two bounds, so a fixed minimum or maximum could not pass.
    if (word_count == 500) {
        server_->enqueue(FakeReply::chat("ok"));
        paraphrase_text_with_gpt(words(word_count));
        QCOMPARE(server_->requests().at(0).json["max_completion_tokens"].get<int>(), limit);
    }
}

void TestAiHandlerParaphrase::quotes_stripped_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("double quotes") << "\"A rewrite.\""
                                   << "A rewrite.";
    // White space goes first, then double quotes from both ends, then single quotes. Once the
    // outer double quotes are gone, 'A rewrite.' remains and loses its single quotes last.
    QTest::newRow("several quotes and white space") << "  \"\"'A rewrite.'\"\n"
                                                    << "A rewrite.";
    // The text starts and ends with a single quote, so the earlier pass for double quotes finds
    // nothing at the ends. The single quotes are then removed, and the double quotes they enclosed
    // stay because that pass is not repeated.
    QTest::newRow("double quotes go first") << "'\"Kept inside\"'"
                                            << "\"Kept inside\"";
    QTest::newRow("inner quotes stay") << "The \"so-called\" gap."
                                       << "The \"so-called\" gap.";
    QTest::newRow("typographic quotes stay") << QString::fromUtf8("“Curly”") << QString::fromUtf8("“Curly”");
}

void TestAiHandlerParaphrase::quotes_stripped()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    server_->enqueue(FakeReply::chat(content));
    QCOMPARE(paraphrase_text_with_gpt("Passage."), expected);
}

void TestAiHandlerParaphrase::empty_reply_fails_at_once()
{
    // A default reply would answer further requests as well, so the count of 1 shows that an empty
    // paraphrase is not tried again.
    server_->set_default_reply(FakeReply::chat("  \n "));
    QVERIFY(throws_with([] { paraphrase_text_with_gpt("Passage."); },
                        "OpenAI error while paraphrasing: OpenAI returned an empty paraphrase."));
    QCOMPARE(server_->request_count(), 1);

    // Brings the request count back to zero, which the second check for exactly one request relies
    // on.
    server_->reset();
    server_->set_default_reply(FakeReply::chat(std::nullopt));
    QVERIFY(throws_with([] { paraphrase_text_with_gpt("Passage."); },
                        "OpenAI error while paraphrasing: OpenAI returned an empty paraphrase."));
    QCOMPARE(server_->request_count(), 1);
}

void TestAiHandlerParaphrase::final_failures_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("requests");
    // The message says "timed out" but does not contain the word "timeout", and the single request
    // shows that it is treated as final.
    QTest::newRow("timed out without the word")
        << FakeReply::error(400, "The request timed out upstream.")
        << "OpenAI error while paraphrasing: Error code: 400 - The request timed out upstream." << 1;
    // A rejected key gets the same prefix and "Error code" form as other API errors, with no hint
    // about the settings as in missing_key().
    QTest::newRow("rejected key is not told apart")
        << FakeReply::error(401, "Incorrect API key provided.")
        << "OpenAI error while paraphrasing: Error code: 401 - Incorrect API key provided." << 1;
}

void TestAiHandlerParaphrase::final_failures()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, expected);
    QFETCH(int, requests);
    server_->set_default_reply(reply);
    QVERIFY(throws_with([] { paraphrase_text_with_gpt("Passage."); }, expected));
    QCOMPARE(server_->request_count(), requests);
}

// Each try is one client call, which retries a 429 twice itself: three requests per try.
void TestAiHandlerParaphrase::transient_failures_are_tried_again()
{
    // Six replies use up two whole tries of three requests each. The seventh request opens the
    // third and last try and succeeds; its quotes are stripped as usual.
    for (int i = 0; i < 6; ++i) server_->enqueue(rate_limited());
    server_->enqueue(FakeReply::chat("\"Finally.\""));
    QCOMPARE(paraphrase_text_with_gpt("Passage."), QString("Finally."));
    QCOMPARE(server_->request_count(), 7);
}

void TestAiHandlerParaphrase::transient_failures_give_up_after_three_tries()
{
    server_->set_default_reply(rate_limited());
    QVERIFY(throws_with([] { paraphrase_text_with_gpt("Passage."); },
                        "OpenAI error while paraphrasing: Error code: 429 - Rate limit reached for requests"));
    // Three tries of three requests each make nine. The default reply never runs out, so a fourth
    // try would show up as a higher count.
    QCOMPARE(server_->request_count(), 9);
}

// The guiless main creates a QCoreApplication, which Qt's event loop and networking need, but no
// GUI. The .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAiHandlerParaphrase)
#include "tst_ai_handler_paraphrase.moc"
