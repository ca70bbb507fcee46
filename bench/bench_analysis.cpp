// Speed of the analysis engines over a deterministic synthetic library whose field texts read
// like the AI extraction's: a head of common theories and constructs with a long tail, unique
// methodology sentences with numbers, journal names, gap and findings sentences.
//
//   bench_analysis --benchmark_filter=Synthesis
//   bench_analysis --benchmark_filter=Overlap      (alone, so peak_rss_mb is the grid's own)
//   bench_analysis --benchmark_filter='Theme|Concept'
#include "modules/overlap_grid.h"
#include "modules/synthesis_matrix.h"
#include "modules/theme_matrix_service.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = nlohmann::ordered_json;

// Generates a synthetic article library in memory and times three analysis engines and a concept
// query over it. A seeded generator fills sentence templates from the word lists, library() keeps
// the articles for the life of the process, and two converters reshape them into the engines'
// input before timing starts. The benchmarks publish result counts as counters, so a change in
// speed can be told apart from a change in output. A separate command-line mode skips the timing
// and writes the theme engine's input and result as JSON.
const QStringList kTheories = {
    "Job Demands-Resources model",
    "Conservation of Resources theory",
    "Social exchange theory",
    "Self-determination theory",
    "Transformational leadership theory",
    "Theory of planned behaviour",
    "Technology acceptance model",
    "Institutional theory",
    "Resource-based view",
    "Stakeholder theory",
    "Agency theory",
    "Social identity theory",
    "Social cognitive theory",
    "Person-environment fit theory",
    "Affective events theory",
    "Broaden-and-build theory",
    "Psychological contract theory",
    "Organisational justice theory",
    "Leader-member exchange theory",
    "Signalling theory",
    "Upper echelons theory",
    "Dynamic capabilities view",
    "Diffusion of innovations theory",
    "Unified theory of acceptance and use of technology (UTAUT)",
    "Expectancy theory",
    "Goal-setting theory",
    "Two-factor theory",
    "Effort-reward imbalance model",
    "Demand-control-support model",
    "Attribution theory",
    "Sensemaking",
    "Complexity theory",
    "Actor-network theory",
    "Structuration theory",
    "Social capital theory",
    "Human capital theory",
    "job demands resources model",
    "JD-R model",
    "COR theory",
    "Not explicitly stated",
};
// These 20 adjectives and 20 nouns combine into 400 names, which form the long tail of theories
// and constructs. Some pairs meet a listed name: "Social" and "identity" give "Social identity
// theory", which kTheories also holds.
const QStringList kAdjectives = {
    "Adaptive",    "Relational",     "Cognitive",   "Ecological",      "Behavioural", "Institutional", "Critical",
    "Integrative", "Dual-process",   "Contingency", "Evolutionary",    "Social",      "Cultural",      "Strategic",
    "Normative",   "Interactionist", "Processual",  "Configurational", "Multilevel",  "Situated",
};
const QStringList kNouns = {
    "identity", "learning",   "safety",     "capital",    "leadership",  "motivation", "trust",
    "change",   "knowledge",  "resilience", "commitment", "justice",     "wellbeing",  "innovation",
    "stress",   "engagement", "voice",      "care",       "performance", "networks",
};
// Order matters here and in kTheories, because head() favours the front. With 40 entries the first
// is drawn about 29% of the time and the last in under 1% of draws.
const QStringList kConstructs = {
    "Burnout",
    "Work engagement",
    "Job demands",
    "Job resources",
    "Social support",
    "Psychological safety",
    "Employee voice",
    "Leader inclusiveness",
    "Trust",
    "Turnover intention",
    "Autonomy",
    "Change readiness",
    "Safety climate",
    "Accidents",
    "Supervisor support",
    "Remote work",
    "Work-life balance",
    "Wellbeing",
    "Social isolation",
    "Job satisfaction",
    "Organisational commitment",
    "Emotional exhaustion",
    "Self-efficacy",
    "Role ambiguity",
    "Role conflict",
    "Workload",
    "Perceived organisational support",
    "Job crafting",
    "Mindfulness",
    "Absenteeism",
    "Presenteeism",
    "Innovative work behaviour",
    "Knowledge sharing",
    "Team learning",
    "Conflict",
    "Incivility",
    "Bullying",
    "Recovery",
    "Sleep quality",
    "Resilience",
};
const QStringList kPopulations = {"nurses",
                                  "teachers",
                                  "software engineers",
                                  "miners",
                                  "managers",
                                  "physicians",
                                  "police officers",
                                  "academics",
                                  "construction workers",
                                  "call-centre agents"};
// Names that need an article carry it themselves, since the templates put the country straight
// after "in" or "from".
const QStringList kCountries = {"Australia", "Canada", "Germany",      "Kenya",  "the Netherlands",
                                "Brazil",    "Japan",  "South Africa", "Norway", "the United Kingdom",
                                "India",     "Spain"};
const QStringList kSectors = {"healthcare",       "public sector", "manufacturing", "mining",
                              "higher education", "construction",  "banking",       "hospitality"};
// Journals are drawn evenly. They reach the engines only as the context column of the synthesis
// rows; the theme articles leave them out.
const QStringList kJournals = {
    "Journal of Nursing Management",
    "Work & Stress",
    "Safety Science",
    "Journal of Applied Psychology",
    "Journal of Occupational Health Psychology",
    "Human Resource Management Journal",
    "Studies in Higher Education",
    "Journal of Change Management",
    "Health Care Management Review",
    "Journal of Organizational Behavior",
    "International Journal of Human Resource Management",
    "Construction Management and Economics",
    "Journal of Vocational Behavior",
    "Academy of Management Journal",
    "Leadership Quarterly",
    "Journal of Business Ethics",
    "Applied Ergonomics",
    "BMC Health Services Research",
    "Personnel Review",
    "Journal of Safety Research",
    "International Journal of Nursing Studies",
    "Engineering Management Journal",
    "Journal of Manufacturing Technology Management",
    "Public Administration Review",
};

// Turns random draws into article texts. All methods advance the one generator, so adding a draw,
// or changing the length of a word list, alters the texts that follow and makes new figures hard
// to compare with old ones.
class Synth {
public:
    explicit Synth(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1 and needs n of at least 1. The standard fixes the output of the engine but
    // not that of its distribution classes, so a plain remainder yields the same numbers with any
    // standard library.
    int below(int n) { return int(rng_() % std::uint64_t(n)); }
    // Skewed towards the head of a list, as real libraries are.
    int head(int n)
    {
        // u lies in [0, 1) in steps of a millionth. Cubing it pulls the index towards 0: for n =
        // 40, u = 0.5 gives 40 * 0.125 = 5, so half of all draws fall on the first five entries.
        const double u = double(rng_() % 1000000) / 1000000.0;
        return std::min(n - 1, int(double(n) * u * u * u));
    }
    // Draws evenly from a list that must not be empty. The result refers into the list, so the
    // list has to outlive it.
    const QString& pick(const QStringList& l) { return l[below(int(l.size()))]; }

    QString theory()
    {
        // One theory in three comes from the 400 combinations, the rest from the skewed list.
        if (below(3) == 0) return pick(kAdjectives) + u' ' + pick(kNouns) + " theory";
        return kTheories[head(int(kTheories.size()))];
    }
    // Works like theory() but takes a combination one time in four and adds no suffix, so the same
    // pair can appear as a construct and, with " theory" after it, as a theory.
    QString construct()
    {
        if (below(4) == 0) return pick(kAdjectives) + u' ' + pick(kNouns);
        return kConstructs[head(int(kConstructs.size()))];
    }
    QString methodology()
    {
        // The sample size, 40 to 1239, is drawn before the template is chosen. Templates that
        // don't use it still consume the draw.
        const QString n = QString::number(40 + below(1200));
        switch (below(8)) {
            case 0:
                return "Cross-sectional survey of " + n + u' ' + pick(kPopulations) + " in " + pick(kCountries) +
                       "; structural equation modelling.";
            case 1:
                return "Semi-structured interviews with " + QString::number(10 + below(50)) + u' ' + pick(kPopulations) +
                       ", analysed thematically.";
            case 2:
                return "Longitudinal study with " + QString::number(2 + below(4)) + " waves of an online survey (n = " + n +
                       ").";
            case 3:
                return "Systematic review of " + QString::number(20 + below(120)) + " studies following PRISMA guidelines.";
            case 4:
                return "Mixed methods design combining site observations, interviews and a survey of " + n + u' ' +
                       pick(kPopulations) + '.';
            case 5:
                return "Randomised controlled experiment with " + n + " participants in " + pick(kCountries) + '.';
            case 6:
                return "A qualitative case study of " + QString::number(2 + below(6)) + " organisations in the " +
                       pick(kSectors) + " sector.";
            default:
                return "Multilevel analysis of matched employee-supervisor data from " + n + " dyads.";
        }
    }
    // Writes one of four gap statements. Two of them contain a semicolon and so hold two
    // statements in one field, and the last is a fixed sentence that repeats word for word across
    // articles.
    QString gap(const QStringList& constructs)
    {
        switch (below(4)) {
            case 0:
                return "The authors explicitly identify a lack of longitudinal data on " + constructs.value(0).toLower() +
                       '.';
            case 1:
                // The second argument of value() is used when the list is too short. article()
                // passes at least three constructs, so its calls don't reach this one.
                return "Few studies examine " + constructs.value(1, "trust").toLower() + " in " + pick(kSectors) +
                       " settings; Evidence from " + pick(kCountries);
            case 2:
                return "Long-term effects of " + constructs.value(0).toLower() + "; Intervention studies";
            default:
                return "This study identifies the need to test the model in other occupations.";
        }
    }
    // Names four constructs in one sentence. An article with only three has no index 3, so its
    // sentence ends on "engagement" instead; that happens for about one article in four.
    QString findings(const QStringList& constructs)
    {
        return "The findings show that " + constructs.value(0).toLower() + " was positively associated with " +
               constructs.value(1, "wellbeing").toLower() + ", while " + constructs.value(2, "workload").toLower() +
               " reduced " + constructs.value(3, "engagement").toLower() + ". Effects were stronger among " +
               pick(kPopulations) + " with high " + pick(kNouns) + '.';
    }

    // One generated article as plain text. Theories and constructs hold several names joined by ";
    // ", and gaps may be empty.
    struct Article {
        qint64 id;
        QString title, authors, year, journal, theories, constructs, methodology, gaps, problem, findings;
    };

    // Draws the fields in a fixed sequence. The constructs come before title, gaps, problem and
    // findings because those texts are built from them.
    Article article(qint64 id)
    {
        static const QStringList surnames = {"Smith", "Chen",   "Garcia",    "Okafor", "Müller",
                                             "Ito",   "Nkosi",  "Lindqvist", "Patel",  "Kowalski",
                                             "Rossi", "Dubois", "Kim",       "Silva",  "O'Brien"};
        Article a;
        a.id = id;
        QStringList theories;
        // The count, 1 to 3, is drawn once in the loop's initialiser; in the condition it would be
        // drawn again on each pass. Names are drawn independently, so one article can list the
        // same theory twice.
        for (int i = 0, n = 1 + below(3); i < n; ++i) theories << theory();
        QStringList constructs;
        for (int i = 0, n = 3 + below(4); i < n; ++i) constructs << construct();
        // Gives a form such as "Smith, A., Chen, B.", in which the text before the first comma is
        // the first author's surname. synthesis_rows() depends on that.
        a.authors =
            pick(surnames) + ", " + QChar(u'A' + below(26)) + "., " + pick(surnames) + ", " + QChar(u'A' + below(26)) + '.';
        a.year = QString::number(2000 + below(25));
        a.title = constructs.value(0) + " and " + constructs.value(1).toLower() + " among " + pick(kPopulations);
        a.journal = pick(kJournals);
        a.theories = theories.join(QStringLiteral("; "));
        a.constructs = constructs.join(QStringLiteral("; "));
        a.methodology = methodology();
        // About one article in five has no gap statement. gap() isn't called for it, so it also
        // uses fewer draws.
        a.gaps = below(5) == 0 ? QString() : gap(constructs);
        a.problem = "How " + constructs.value(0).toLower() + " relates to " + constructs.value(1).toLower() + '.';
        a.findings = findings(constructs);
        return a;
    }

private:
    std::mt19937_64 rng_;
};

// The first n articles of one endless sequence: a larger n extends the same library, so every
// size's articles are a prefix of the next size's.
std::vector<Synth::Article> library(int n)
{
    // The generator and the cache must advance together. Asking for 1000 articles and then 5000
    // generates only the 4000 that are new, and a draw from this generator anywhere else would
    // shift all later articles.
    static Synth s(20240611);
    // Ids start at 1 and follow the position in the list. Callers get a copy, so changing theirs
    // leaves the cache as it was.
    static std::vector<Synth::Article> all;
    while (int(all.size()) < n) all.push_back(s.article(qint64(all.size()) + 1));
    // A negative count, which the command line can pass in, gives an empty library instead of an
    // invalid range.
    return {all.begin(), all.begin() + std::max(0, n)};
}

// JSON strings hold UTF-8, so a name such as "Müller" takes seven bytes here for its six
// characters.
std::string utf8(const QString& s)
{
    return s.trimmed().toStdString();
}

// Shapes the articles as database rows, the form that both the synthesis and the overlap
// converters read. The key names are therefore part of the contract with those converters.
std::vector<Row> synthesis_rows(int n)
{
    std::vector<Row> rows;
    for (const Synth::Article& a : library(n)) {
        Row r = Row::object();
        r["id"] = a.id;
        r["title"] = utf8(a.title);
        r["authors"] = utf8(a.authors);
        r["year"] = utf8(a.year);
        // Keeps the text before the first comma, so "Smith, A., Chen, B." from 2014 becomes "Smith
        // (2014)".
        r["citation"] = utf8(a.authors.section(u',', 0, 0) + " (" + a.year + ')');
        r["theory"] = utf8(a.theories);
        r["constructs"] = utf8(a.constructs);
        r["method"] = utf8(a.methodology);
        r["sample"] = "";
        r["context"] = utf8(a.journal);
        r["key_findings"] = utf8(a.findings);
        // Articles without a gap use their research problem, so this column is never empty.
        r["research_gap"] = utf8(a.gaps.isEmpty() ? a.problem : a.gaps);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Shapes the same articles for the theme engine. Unlike the synthesis rows, an empty gap stays
// empty here, and the problem goes into a field of its own.
QList<theme_matrix_service::ArticleDTO> theme_articles(int n)
{
    QList<theme_matrix_service::ArticleDTO> out;
    for (const Synth::Article& a : library(n)) {
        theme_matrix_service::ArticleDTO d;
        d.id = a.id;
        d.citation = a.authors + ": " + a.year + ": " + a.title;
        d.theories_frameworks = a.theories;
        d.key_constructs_concepts = a.constructs;
        d.identified_research_gaps = a.gaps;
        d.research_problem = a.problem;
        d.key_findings = a.findings;
        out << d;
    }
    return out;
}

// Resident set size now, from /proc (Linux).
double current_rss_mb()
{
    long pages = 0;
    long resident = 0;
    // The first two numbers in statm are total and resident size, both in pages. If the file can't
    // be opened or parsed, the result is 0.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // With 4096-byte pages, 2560 resident pages come to 10 MB.
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident size since the process started, which Linux reports in kilobytes: 102400
// gives 100 MB. It never falls, so earlier benchmarks in the same run raise it.
double peak_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// ---------------------------------------------------------------------------------------------

void BM_SynthesisBuild(benchmark::State& state)
{
    // Making the rows is left out of the timing, while converting them to matrix articles inside
    // the loop is part of it.
    const std::vector<Row> rows = synthesis_rows(int(state.range(0)));
    int populated = 0;
    for (auto _ : state) {
        QList<synthesis_matrix::ArticleForMatrix> articles;
        articles.reserve(qsizetype(rows.size()));
        for (const Row& r : rows) articles << synthesis_matrix::article_from_db_row(r);
        const auto result = synthesis_matrix::SynthesisMatrixBuilder(articles).build("theory", "method");
        populated = result.populated_cell_count();
        benchmark::DoNotOptimize(populated);
    }
    // Holds the count from the last round only. All rounds build from the same rows, so it isn't a
    // sum.
    state.counters["cells"] = populated;
}
BENCHMARK(BM_SynthesisBuild)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_OverlapGrid(benchmark::State& state)
{
    const std::vector<Row> rows = synthesis_rows(int(state.range(0)));
    int populated = 0;
    double grid_mb = 0.0;
    for (auto _ : state) {
        // Taken before the conversion, so the growth measured below covers the converted articles
        // as well as the grid.
        const double before = current_rss_mb();
        QList<overlap_grid::ArticleForOverlap> articles;
        for (const Row& r : rows) articles << overlap_grid::article_from_db_row(r);
        const auto result = overlap_grid::OverlapGridBuilder(articles).build(overlap_grid::OVERLAP_FIELDS);
        populated = result.populated_pairs();
        // Later rounds can reuse memory that earlier ones freed and then show little growth.
        // Keeping the maximum preserves the largest growth seen, and starting from 0 discards
        // negative differences.
        grid_mb = std::max(grid_mb, current_rss_mb() - before);  // the result is still alive here
        benchmark::DoNotOptimize(populated);
    }
    state.counters["populated_pairs"] = populated;
    state.counters["result_rss_mb"] = grid_mb;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_OverlapGrid)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ThemeMatrix(benchmark::State& state)
{
    // The input is ready before the loop, so only build_theme_matrix() and the release of its
    // result are timed.
    const QList<theme_matrix_service::ArticleDTO> articles = theme_articles(int(state.range(0)));
    qsizetype themes = 0;
    for (auto _ : state) {
        const auto m = theme_matrix_service::build_theme_matrix(articles, 80);
        themes = m.themes.size();
        benchmark::DoNotOptimize(themes);
    }
    state.counters["themes"] = double(themes);
}
BENCHMARK(BM_ThemeMatrix)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A query as the theme table runs it: once per row on the four fixed texts and on every cell
// that has a snippet.
void BM_ConceptQuery(benchmark::State& state)
{
    // Uses the same second argument as the theme benchmark and the dump, so all three work on the
    // same matrix for a given size. Building it is not timed.
    const auto m = theme_matrix_service::build_theme_matrix(theme_articles(int(state.range(0))), 80);
    // Mixes "and", "or" and a quoted phrase. Burnout, trust, social support and resilience are all
    // in the construct list, so the query has matches to find.
    const QString query = QStringLiteral("trust and safety or burnout or \"social support\" or resilience");
    int matching_rows = 0;
    for (auto _ : state) {
        // Parsing is timed too, but happens once per round, and the parsed form is reused for all
        // rows and cells.
        const auto parsed = theme_matrix_service::parse_concept_query(query);
        // Reset in each round, otherwise the counter would grow with the number of rounds.
        matching_rows = 0;
        for (const auto& row : m.themes) {
            bool row_matches = false;
            // The number texts are formatted again for each row and round, so that work is
            // included. A coverage of 12.5 becomes "12.5%".
            const QString fixed[] = {row.label, QString::number(row.article_count),
                                     QString::asprintf("%.1f%%", row.coverage_pct), row.primary_category};
            for (const QString& text : fixed)
                row_matches |= theme_matrix_service::evaluate_concept_query(text, parsed).first;
            // Visits each article column for each theme, so the look-ups number rows times columns
            // even where few cells exist.
            for (const auto& header : m.articles) {
                const auto cell = m.evidence_index.constFind({row.key, header.id});
                if (cell == m.evidence_index.constEnd() || cell->first_snippet.isEmpty()) continue;
                // The |= operator doesn't stop at the first match. All snippets are evaluated, and
                // the time therefore doesn't depend on where in a row a match occurs.
                row_matches |= theme_matrix_service::evaluate_concept_query(cell->first_snippet, parsed).first;
            }
            matching_rows += row_matches ? 1 : 0;
        }
        benchmark::DoNotOptimize(matching_rows);
    }
    state.counters["themes"] = double(m.themes.size());
    state.counters["columns"] = double(m.articles.size());
    state.counters["cells"] = double(m.evidence_index.size());
    state.counters["matching_rows"] = matching_rows;
}
BENCHMARK(BM_ConceptQuery)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The theme case's articles and the native matrix as JSON, for the plain Python build of
// scripts/theme_matrix_reference.py: the same input on both sides and a check that the results
// are equal.
nlohmann::ordered_json theme_articles_json(const QList<theme_matrix_service::ArticleDTO>& articles)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& a : articles) {
        out.push_back({{"id", a.id},
                       {"citation", a.citation.toStdString()},
                       {"theories_frameworks", a.theories_frameworks.toStdString()},
                       {"key_constructs_concepts", a.key_constructs_concepts.toStdString()},
                       {"identified_research_gaps", a.identified_research_gaps.toStdString()},
                       {"research_problem", a.research_problem.toStdString()},
                       {"key_findings", a.key_findings.toStdString()}});
    }
    return out;
}

// Writes out the whole matrix in a fixed order. Themes and articles keep the order the engine gave
// them, and only the cells need sorting.
nlohmann::ordered_json theme_matrix_json(const theme_matrix_service::ThemeMatrix& m)
{
    using nlohmann::ordered_json;
    ordered_json themes = ordered_json::array();
    for (const auto& r : m.themes) {
        ordered_json fields = ordered_json::array();
        for (const QString& f : r.source_fields) fields.push_back(f.toStdString());
        themes.push_back({{"key", r.key.toStdString()},
                          {"label", r.label.toStdString()},
                          {"article_count", r.article_count},
                          {"coverage_pct", r.coverage_pct},
                          {"primary_category", r.primary_category.toStdString()},
                          {"source_fields", fields}});
    }
    ordered_json headers = ordered_json::array();
    for (const auto& h : m.articles) headers.push_back({{"id", h.id}, {"citation", h.citation.toStdString()}});
    // Cells ordered by key (code points, as Python compares strings), then id.
    std::vector<theme_matrix_service::EvidenceKey> keys(m.evidence_index.keyBegin(), m.evidence_index.keyEnd());
    // Comparing QStrings directly would go by UTF-16 units. A character above U+FFFF begins with a
    // unit near 0xD800 and would sort before U+FF5E, although its code point is higher.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const std::u32string ka = a.first.toStdU32String(), kb = b.first.toStdU32String();
        return ka != kb ? ka < kb : a.second < b.second;
    });
    ordered_json cells = ordered_json::array();
    for (const auto& k : keys) {
        // value() returns a copy, which the const reference keeps alive until the end of this
        // pass. The key was read from the index, so the cell exists.
        const auto& cell = m.evidence_index.value(k);
        ordered_json items = ordered_json::array();
        for (const auto& e : cell.evidence_items)
            items.push_back({{"theme_label", e.theme_label.toStdString()},
                             {"field_name", e.field_name.toStdString()},
                             {"snippet", e.snippet.toStdString()},
                             {"full_text", e.full_text.toStdString()}});
        cells.push_back({{"key", k.first.toStdString()},
                         {"id", k.second},
                         {"first_snippet", cell.first_snippet.toStdString()},
                         {"evidence_items", items}});
    }
    const auto& s = m.summary;
    return {{"themes", themes},
            {"articles", headers},
            {"cells", cells},
            {"summary",
             {{"total_themes", s.total_themes},
              {"unique_themes", s.unique_themes},
              {"shared_themes", s.shared_themes},
              {"dominant_theme_label", s.dominant_theme_label.toStdString()},
              {"dominant_theme_count", s.dominant_theme_count},
              {"most_theme_rich_article_citation", s.most_theme_rich_article_citation.toStdString()},
              {"most_theme_rich_article_count", s.most_theme_rich_article_count}}}};
}

// Writes the JSON on one line and returns true only if all of it reached the file. The folder must
// already exist.
bool write_json(const std::string& path, const nlohmann::ordered_json& j)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const std::string text = j.dump();
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may only be written then, for example to a full disk.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// bench_analysis --theme-dump N DIR writes DIR/articles-N.json and DIR/matrix-N.json and exits;
// any other arguments go to Google Benchmark.
int main(int argc, char** argv)
{
    // Requires exactly two values after the option. With any other number the option falls through
    // to Google Benchmark, which rejects it as unknown.
    if (argc == 4 && std::string(argv[1]) == "--theme-dump") {
        // Text that isn't a number becomes 0, which the check below turns into an error.
        const int n = std::atoi(argv[2]);
        const std::string dir = argv[3];
        const auto articles = theme_articles(n);
        const auto m = theme_matrix_service::build_theme_matrix(articles, 80);
        const std::string suffix = std::to_string(n) + ".json";
        // The tests run left to right and stop at the first failure: a bad count writes nothing,
        // and the matrix file is tried only once the articles file is complete. For 1000 articles
        // the names are articles-1000.json and matrix-1000.json.
        if (n <= 0 || !write_json(dir + "/articles-" + suffix, theme_articles_json(articles)) ||
            !write_json(dir + "/matrix-" + suffix, theme_matrix_json(m))) {
            std::fprintf(stderr, "bench_analysis: cannot write the theme dump of %s articles to %s\n", argv[2], dir.c_str());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
