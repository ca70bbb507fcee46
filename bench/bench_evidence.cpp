// The evidence check of one 30-page article (the pages of the labelled set's first articles, in
// lines of a PDF's text; about 40 statements from their fields) on one thread and on every
// processor, against the sentence encoder's own time for the very texts the check encodes
// (statements, candidate passages, new terms and passage words, in the same calls). Arg 1 is
// one thread, 0 every processor. The goals are 1.5 s on every processor and 6 s on one.
//
//   build/bench/bench_evidence [--benchmark_filter=...]
// Model folder: QUENMIRA_EMBEDDING_MODEL_DIR, else models/all-MiniLM-L6-v2 of the checkout.
#include "modules/evidence_statements.h"
#include "modules/evidence_support.h"
#include "modules/recommendation_engine.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int PAGES = 30;

struct Article {
    JournalReview record;
    QStringList pages;
};

const Article& article()
{
    static const Article a = [] {
        QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/evidence/labelled_set.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            std::exit(1);
        }
        const nlohmann::json set = nlohmann::json::parse(f.readAll().toStdString());
        Article out;
        QHash<QString, QStringList> fields;
        int articles = 0;
        for (const nlohmann::json& a : set["articles"]) {
            for (const nlohmann::json& p : a["pages"])
                if (out.pages.size() < PAGES) out.pages << QString::fromStdString(p.get<std::string>());
            if (articles++ < 2)
                for (const nlohmann::json& s : a["statements"])
                    fields[QString::fromStdString(s["field"].get<std::string>())]
                        << QString::fromStdString(s["text"].get<std::string>());
            if (out.pages.size() >= PAGES && articles >= 2) break;
        }
        const nlohmann::json& first = set["articles"][0]["record"];
        out.record.title = QString::fromStdString(first["title"].get<std::string>());
        out.record.authors = QString::fromStdString(first["authors"].get<std::string>());
        out.record.year = QString::fromStdString(first["year"].get<std::string>());
        out.record.reference = QString::fromStdString(first["reference"].get<std::string>());
        out.record.summary = fields.value(QStringLiteral("summary")).join(u' ');
        out.record.identified_research_gaps = fields.value(QStringLiteral("identified_research_gaps")).join(u' ');
        out.record.methodology = fields.value(QStringLiteral("methodology")).join(u' ');
        out.record.key_findings = fields.value(QStringLiteral("key_findings")).join(u' ');
        out.record.theories_frameworks = fields.value(QStringLiteral("theories_frameworks")).join(QStringLiteral("; "));
        out.record.key_constructs_concepts = fields.value(QStringLiteral("key_constructs_concepts")).join(QStringLiteral("; "));
        return out;
    }();
    return a;
}

recommendation_engine::EmbeddingModel& model()
{
    if (qEnvironmentVariableIsEmpty("QUENMIRA_EMBEDDING_MODEL_DIR"))
        qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", QByteArray(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2"));
    try {
        return recommendation_engine::get_embedding_model();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\nRun scripts/fetch-model first.\n", e.what());
        std::exit(1);
    }
}

// Every processor, as the encoder starts, or one.
void use_threads(int threads)
{
    static const int all = model().num_threads();
    model().set_num_threads(threads == 0 ? all : threads);
}

// The calls the check makes to the encoder, recorded once.
const std::vector<std::vector<QString>>& encoder_calls()
{
    static const std::vector<std::vector<QString>> calls = [] {
        std::vector<std::vector<QString>> out;
        const evidence_support::Encoder recording = [&out](const std::vector<QString>& texts) {
            out.push_back(texts);
            return model().encode(texts);
        };
        evidence_support::check_article(article().record, article().pages, {}, recording);
        return out;
    }();
    return calls;
}

void counters(benchmark::State& state)
{
    std::size_t texts = 0, tokens = 0;
    for (const auto& call : encoder_calls())
        for (const QString& t : call) {
            ++texts;
            tokens += model().tokenize(t).ids.size();
        }
    state.counters["pages"] = double(article().pages.size());
    state.counters["statements"] = double(evidence_statements::statements_of(article().record).size());
    state.counters["sentences"] = double(evidence_support::Article(article().pages).sentences().size());
    state.counters["texts_encoded"] = double(texts);
    state.counters["tokens_encoded"] = double(tokens);
    state.counters["threads"] = double(model().num_threads());
}

void BM_EvidenceArticle(benchmark::State& state)
{
    use_threads(int(state.range(0)));
    const evidence_support::Encoder encode = evidence_support::native_encoder();
    encoder_calls();
    for (auto _ : state) {
        const evidence::ArticleEvidence e = evidence_support::check_article(article().record, article().pages, {}, encode);
        benchmark::DoNotOptimize(e.statements.size());
    }
    counters(state);
}

void BM_EncoderSameTexts(benchmark::State& state)
{
    use_threads(int(state.range(0)));
    const auto& calls = encoder_calls();
    for (auto _ : state)
        for (const auto& call : calls) benchmark::DoNotOptimize(model().encode(call).size());
    counters(state);
}

// Everything but the encoder: sentences of the pages, BM25, candidates, rules, cross-check.
void BM_EvidenceWithoutEncoder(benchmark::State& state)
{
    const evidence_support::Encoder constant = [](const std::vector<QString>& texts) {
        return std::vector<evidence_support::Embedding>(texts.size(), evidence_support::Embedding(384, 0.05f));
    };
    for (auto _ : state) {
        const evidence::ArticleEvidence e = evidence_support::check_article(article().record, article().pages, {}, constant);
        benchmark::DoNotOptimize(e.statements.size());
    }
}

}  // namespace

BENCHMARK(BM_EvidenceArticle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncoderSameTexts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvidenceWithoutEncoder)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
