// Theme matrix window benchmarks over a synthetic library whose theory and construct fields read
// like the AI extraction's (a head of common labels, a long tail, 500+ distinct themes):
//   opening the window over 1,000 visible articles: build, model, column widths and first
//     paint (budget 500 ms);
//   a concept search over 500 themes x 1,000 article columns with the model's span update and
//     the row filter (budget 100 ms);
//   painting one screen of highlighted cells, about 30 rows x 12 columns, cold (first paint after
//     a search) and warm (a repaint), against one frame (16 ms); and, as a peer, the same screen
//     painted with a new rich-text document per cell on every paint.
// Each figure is reported with its budget and the ratio of the two (below 1 is within budget).
//
//   bench_theme_window --benchmark_filter=Open
#include "modules/credential_store.h"
#include "modules/theme_matrix_model.h"
#include "ui/theme_matrix_dialog.h"
#include "widgets/dialogs.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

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
const QStringList kCommon = {
    "Job Demands-Resources model",
    "Social exchange theory",
    "Self-determination theory",
    "Burnout",
    "Work engagement",
    "Psychological safety",
    "Trust",
    "Turnover intention",
    "Autonomy",
    "Safety climate",
};

// A label from a long-tailed vocabulary of about 600 themes: common ones often, the tail rarely.
QString pick(unsigned& x)
{
    x = x * 1103515245u + 12345u;
    const unsigned r = (x >> 8) % 1000;
    if (r < 300) return kCommon[(x >> 18) % unsigned(kCommon.size())];
    const unsigned a = (x >> 12) % unsigned(kAdjectives.size());
    const unsigned n = (x >> 20) % unsigned(kNouns.size());
    QString label = kAdjectives[a] + u' ' + kNouns[n];
    if (r % 3 == 0) label += QStringLiteral(" theory");
    return label;
}

QList<JournalReview> library(int n)
{
    QList<JournalReview> out;
    unsigned x = 7;
    for (int i = 0; i < n; ++i) {
        JournalReview r;
        r.id = i + 1;
        r.title = QStringLiteral("Study %1 of %2 in organisations").arg(i).arg(kNouns[i % 20]);
        r.authors = QStringLiteral("Author%1, A.; Second, B.").arg(i);
        r.year = QString::number(2000 + i % 25);
        r.theories_frameworks = pick(x) + QStringLiteral("; ") + pick(x);
        QStringList constructs;
        for (int k = 0; k < 4; ++k) constructs << pick(x);
        r.key_constructs_concepts = constructs.join(QStringLiteral("; "));
        if (i % 3 == 0) r.identified_research_gaps = pick(x);
        r.key_findings = QStringLiteral("Results show that %1 predicted %2 over two years, and trust mattered.")
                             .arg(constructs[0].toLower(), constructs[1].toLower());
        out << r;
    }
    return out;
}

matrix_view_parts::ViewArguments args_for(const QList<JournalReview>& records)
{
    matrix_view_parts::ViewArguments args;
    args.get_visible_articles = [records] { return records; };
    args.open_article_callback = [](qint64) {};
    args.open_pdf_callback = [](qint64) { return true; };
    return args;
}

void report(benchmark::State& state, double budget_ms, double total_ms, int passes)
{
    const double per = total_ms / passes;
    state.counters["ms"] = per;
    state.counters["budget_ms"] = budget_ms;
    state.counters["ratio"] = per / budget_ms;
}

// A table sized to show about 30 rows x 12 columns (the fixed four and eight article columns).
void size_for_one_screen(ThemeMatrixDialog& d)
{
    d.resize(2400, 760);
    d.splitter->setSizes({ThemeMatrixDialog::FIXED_WIDTH + 8 * ThemeMatrixDialog::ARTICLE_WIDTH + 4, 360});
    d.table->verticalHeader()->setDefaultSectionSize(20);
}

void BM_open_window(benchmark::State& state)
{
    const QList<JournalReview> records = library(int(state.range(0)));
    double total = 0;
    int passes = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto d = std::make_unique<ThemeMatrixDialog>(args_for(records));
        d->show();
        d->grab();  // the first paint
        const double ms = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++passes;
        state.counters["themes"] = double(d->model->rowCount());
    }
    report(state, 500, total, passes);
}

void BM_concept_search(benchmark::State& state)
{
    const QList<JournalReview> records = library(int(state.range(0)));
    ThemeMatrixDialog d(args_for(records));
    d.show();
    const QStringList queries = {"trust, safety + climate", "\"social exchange\" or identity", "theory", "e"};
    double total = 0;
    int passes = 0;
    int i = 0;
    for (auto _ : state) {
        d.search_edit->setText(queries[i++ % queries.size()]);
        QElapsedTimer t;
        t.start();
        d.apply_concept_search();
        const double ms = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++passes;
    }
    state.counters["themes"] = double(d.model->rowCount());
    state.counters["articles"] = double(d.model->columnCount() - ThemeMatrixModel::FIRST_ARTICLE_COLUMN);
    report(state, 100, total, passes);
}

// warm 0: every cell laid out afresh (the first paint after a search); 1: a repaint.
void BM_paint_screen(benchmark::State& state)
{
    const QList<JournalReview> records = library(1000);
    ThemeMatrixDialog d(args_for(records));
    size_for_one_screen(d);
    d.show();
    d.search_edit->setText("e, trust");  // most cells of the screen carry a highlight
    d.apply_concept_search();
    d.table->viewport()->grab();
    const bool cold = state.range(0) == 0;
    QPixmap target(d.table->viewport()->size());
    double total = 0;
    int passes = 0;
    for (auto _ : state) {
        if (cold) d.delegate->_forget_layouts();
        QElapsedTimer t;
        t.start();
        d.table->viewport()->render(&target);
        const double ms = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++passes;
    }
    const QModelIndex last = d.table->indexAt(QPoint(d.table->viewport()->width() - 1, d.table->viewport()->height() - 1));
    state.counters["rows"] = double(last.row() + 1);
    state.counters["columns"] = double(last.column() + 1);
    report(state, 16, total, passes);
}

// The peer: a new document for every cell on every paint, as a painter without a cache does.
class UncachedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.widget->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        const QString text = index.data().toString();
        if (text.isEmpty()) return;
        const auto* m = static_cast<const ThemeMatrixModel*>(index.model());
        QTextDocument doc;
        doc.setDefaultFont(opt.font);
        doc.setHtml(ThemeMatrixHighlightDelegate::_highlight_html(text, m->cell_match_spans(index.row(), index.column())));
        doc.setTextWidth(opt.rect.width());
        painter->save();
        painter->setClipRect(opt.rect, Qt::IntersectClip);
        painter->translate(opt.rect.topLeft());
        doc.drawContents(painter, QRectF(0, 0, opt.rect.width(), opt.rect.height()));
        painter->restore();
    }
};

void BM_peer_paint_screen_uncached(benchmark::State& state)
{
    const QList<JournalReview> records = library(1000);
    ThemeMatrixDialog d(args_for(records));
    size_for_one_screen(d);
    UncachedDelegate peer;
    d.table->setItemDelegate(&peer);
    d.show();
    d.search_edit->setText("e, trust");
    d.apply_concept_search();
    QPixmap target(d.table->viewport()->size());
    double total = 0;
    int passes = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        d.table->viewport()->render(&target);
        const double ms = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++passes;
    }
    report(state, 16, total, passes);
    d.table->setItemDelegate(d.delegate);
}

}  // namespace

BENCHMARK(BM_open_window)->Arg(1000)->ArgName("articles")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_concept_search)->Arg(1000)->ArgName("articles")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_paint_screen)
    ->DenseRange(0, 1)
    ->ArgName("warm")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_peer_paint_screen_uncached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    dialogs::set_show_unanswered(false);  // no message box may wait for a click here
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
