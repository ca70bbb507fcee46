// The AI client's own cost per request (loopback fake server, immediate reply) and the cost of
// normalising one typical reply of twelve fields.
#include "modules/ai_handler.h"
#include "modules/credential_store.h"
#include "support/fake_openai_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <benchmark/benchmark.h>

using namespace ai_handler;

namespace {

// Measures what the AI client adds to a request and what cleaning up a reply costs, with no real
// service involved. One fixed JSON reply feeds both halves: the fake server sends it back through
// the client in the request benchmark, and the two normalising benchmarks parse it directly. The
// network cases start their own loopback server on each run, and the two that go through the
// client reach it by setting OPENAI_BASE_URL before the first call. Setup stays outside the timed
// loops, so the figures cover the exchange or the normalising alone.
const char* const TYPICAL_REPLY = R"({
  "title": "Psychological Capital and Safety Behaviour: The Mediating Role of Safety Culture",
  "authors": ["Ada Smith", "Bo Li", "Carla Mendes", "Dev Patel"],
  "year": "Published online 2021",
  "journal": "Journal of Occupational Health Psychology, Vol. 26, No. 4, pp. 301-318",
  "reference": "Smith, A., Li, B., Mendes, C., & Patel, D. (2021). Psychological capital and safety behaviour: The mediating role of safety culture. Journal of Occupational Health Psychology, 26(4), 301-318. https://doi.org/10.1037/ocp0000001",
  "summary": "This study examines how psychological capital relates to the safety behaviour of frontline employees in high-risk industries and whether safety culture carries this relationship. Drawing on Conservation of Resources Theory, the authors argue that personal resources shape how employees engage with safety demands, and they show that a supportive safety culture strengthens the link between resources and compliant as well as proactive safety conduct.",
  "identified_research_gaps": "Prior work has treated safety culture mainly as an organisational outcome and has rarely examined it as a mechanism through which individual resources translate into safety behaviour, especially outside Western manufacturing settings.",
  "research_problem": "The study asks whether and how psychological capital predicts safety compliance and safety participation, and whether perceived safety culture mediates these relationships among frontline workers.",
  "theories_frameworks": "Conservation of Resources Theory; conservation of resources theory; Job Demands-Resources Model; Conceptual framework; Safety climate scale",
  "key_constructs_concepts": "Psychological Capital, Safety Culture; Safety Compliance; Safety Participation; psychological capital; Job Demands-Resources Model; Role model behaviour",
  "methodology": "A cross-sectional survey of 412 frontline employees in twelve petrochemical plants measured psychological capital, perceived safety culture and two forms of safety behaviour with established instruments; the hypotheses were tested with structural equation modelling and bootstrapped indirect effects.",
  "key_findings": "Psychological capital was positively related to both safety compliance and safety participation, and perceived safety culture partially mediated these relationships, with a stronger indirect effect for participation than for compliance. The results suggest that personal resources operate through shared perceptions of safety priorities rather than only through individual motivation."
})";

// Builds article text of the largest size the model cap lets through. The loop adds a 71-character
// sentence until the text reaches TEXT_CAP_CHARS, so it overshoots by at most 70 characters before
// the cap function cuts it.
QString article_text()
{
    // The heading holds the journal name and the year in plain text, so both can still be found
    // there when a reply lacks them.
    QString text = QStringLiteral("Journal of Occupational Health Psychology\n2021, Vol. 26, No. 4, 301-318\n\n");
    while (text.size() < TEXT_CAP_CHARS)
        text += QStringLiteral("Psychological capital shapes how employees respond to hazards at work. ");
    return _cap_text_for_model(text, DEFAULT_MODEL);
}

void BM_ChatCompletionRequest(benchmark::State& state)
{
    // The server must exist before the environment variable is set, because its URL is the value.
    // Being declared first, it is also destroyed last.
    testsupport::FakeOpenAIServer server;
    server.set_default_reply(testsupport::FakeReply::chat(QString::fromUtf8(TYPICAL_REPLY), 1500));
    testsupport::ScopedEnv base("OPENAI_BASE_URL", server.base_url());
    // Prompt and request are built once, so the loop times the exchange and not the assembly of a
    // long prompt.
    const ChatRequest request = _extraction_request(DEFAULT_MODEL, _build_extraction_prompt(DEFAULT_MODEL, article_text()));
    for (auto _ : state) {
        const ChatReply reply = _chat_completion(QStringLiteral("sk-bench"), request);
        benchmark::DoNotOptimize(reply.content.size());
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is the measure here because the thread mostly waits on a socket, and CPU time would
// leave that waiting out.
BENCHMARK(BM_ChatCompletionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the client: the same exchange written by hand on a blocking socket.
void BM_RawSocketExchange(benchmark::State& state)
{
    testsupport::FakeOpenAIServer server;
    server.set_default_reply(testsupport::FakeReply::chat(QStringLiteral("p"), 2));
    const QByteArray body =
        R"({"model":"gpt-5.1-chat-latest","messages":[{"role":"user","content":"ping"}],"max_tokens":1})";
    // Content-Length is taken from the finished body, so editing the JSON above cannot leave the
    // header out of step.
    const QByteArray request =
        "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Authorization: Bearer sk-bench\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        // A new socket in each round puts the cost of connecting into the figure.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.waitForConnected();
        socket.write(request);
        // The request is still in Qt's write buffer at this point, and waitForReadyRead sends it
        // while it waits. Reading goes on until the server closes the connection; a server that
        // kept it open would add the full 5 seconds to each round.
        QByteArray reply;
        while (socket.waitForReadyRead(5000) || socket.bytesAvailable()) reply += socket.readAll();
        benchmark::DoNotOptimize(reply.size());
    }
}
BENCHMARK(BM_RawSocketExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole key check: key lookup, request, reply.
void BM_ValidateKey(benchmark::State& state)
{
    testsupport::FakeOpenAIServer server;
    server.set_default_reply(testsupport::FakeReply::chat(QStringLiteral("p"), 2));
    testsupport::ScopedEnv base("OPENAI_BASE_URL", server.base_url());
    auto store = std::make_unique<credential_store::MemoryBackend>();
    // The key has to be written before the move below, which leaves store empty.
    store->write(KEYRING_SERVICE, QStringLiteral("openai_api_key"), QStringLiteral("sk-bench"));
    credential_store::set_backend(std::move(store));
    for (auto _ : state) benchmark::DoNotOptimize(validate_openai_key(DEFAULT_MODEL));
    // The backend was installed through a free function, so leaving this scope does not remove it.
    // Clearing it keeps the test key away from benchmarks that run later.
    credential_store::set_backend(nullptr);
}
BENCHMARK(BM_ValidateKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormaliseTypicalReply(benchmark::State& state)
{
    // Parsing happens once and the result is const, so each round normalises the same untouched
    // input.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(TYPICAL_REPLY);
    const QString text = article_text();
    for (auto _ : state) {
        ArticleData data = _normalise_article_data(parsed, text);
        benchmark::DoNotOptimize(data.size());
    }
}
BENCHMARK(BM_NormaliseTypicalReply)->Unit(benchmark::kMicrosecond);

// The same reply without year, journal and theories: the repair and the recovery do their work.
void BM_NormaliseReplyWithRepairs(benchmark::State& state)
{
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(TYPICAL_REPLY);
    // The three assignments overwrite existing keys, so the reply keeps its twelve fields in their
    // order. Other fields still name theories: the summary has Conservation of Resources Theory
    // and the constructs list has Job Demands-Resources Model.
    parsed["year"] = "n/a";
    parsed["journal"] = "";
    parsed["theories_frameworks"] = "Not explicitly stated";
    const QString text = article_text();
    for (auto _ : state) {
        ArticleData data = _normalise_article_data(parsed, text);
        benchmark::DoNotOptimize(data.size());
    }
}
BENCHMARK(BM_NormaliseReplyWithRepairs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // the HTTP client's event loops need one
    // Debug lines written inside a timed loop would count towards the result.
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.debug=false"));
    // Initialize removes the flags it knows from argv, so whatever remains is a mistyped option
    // and ends the run before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
