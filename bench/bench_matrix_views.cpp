// Matrix view benchmarks, each against its budget (the counter "budget_ratio" is the measured
// time over the budget; below 1 is within it):
//   synthesis matrix build through the dialog over 5,000 visible articles (fetch from the
//   visible list, engine, model reset, sizing): 150 ms;
//   overlap grid build through the dialog over 1,000 sources: 1,200 ms;
//   painting one screen of a 250 x 250 synthesis matrix and of a 300-source overlap grid: 16 ms;
//   components matrix over 5,000 rows: switching the compared field or the sort mode 100 ms,
//   CSV export with 2 KB texts 300 ms.
#include "modules/db_handler.h"
#include "support/synthetic_library.h"
#include "ui/components_matrix_dialog.h"
#include "ui/matrix_views.h"
#include "ui/overlap_grid_dialog.h"
#include "ui/synthesis_matrix_dialog.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Builds n distinct names. The first 13 differ in their first word; later ones reuse the words and
// stay distinct through the index at their end. With the stem "theory", index 0 gives "resource
// contract theory" and index 14 gives "exchange leadership theory O14".
QStringList pool(const QString& stem, int n)
{
    static const QStringList words = {"resource",      "exchange",   "identity", "contract", "leadership",
                                      "institutional", "acceptance", "boundary", "role",     "stress",
                                      "justice",       "learning",   "network"};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1 %2 %3").arg(words[i % words.size()], words[(i / words.size() + 3) % words.size()], stem) +
                   (i >= words.size() ? QStringLiteral(" %1").arg(QChar(u'A' + i % 26)) + QString::number(i) : QString());
    return out;
}

// Records whose theories, constructs and methods recur the way a review corpus's do, drawn from
// pools of `theories` and `methods` distinct values.
QList<JournalReview> corpus(int n, int theories, int methods, int text_chars = 0)
{
    const QStringList t = pool(QStringLiteral("theory"), theories);
    const QStringList m = pool(QStringLiteral("survey design"), methods);
    const QStringList c = pool(QStringLiteral("climate"), 60);
    QList<JournalReview> out;
    out.reserve(n);
    // A small generator with a fixed seed, so repeated runs measure the same records. Unsigned
    // arithmetic wraps without undefined behaviour, and the result comes from the upper bits
    // because the low bits of such a generator repeat after short cycles. The modulus must be
    // above zero, so the theory and method pools must not be empty.
    unsigned x = 12345u;
    auto next = [&x](int mod) {
        x = x * 1103515245u + 12345u;
        return int((x >> 16) % unsigned(mod));
    };
    for (int i = 0; i < n; ++i) {
        JournalReview r;
        r.id = i + 1;
        r.title = QStringLiteral("Article %1: ").arg(i) + testsupport::lorem(i, 9);
        r.authors = QStringLiteral("Author%1, A.; Other, B.").arg(i % 400);
        r.year = QString::number(1995 + i % 30);
        r.journal = QStringLiteral("Journal of ") + testsupport::lorem(i % 40, 2);
        // Every third record names two theories, joined by "; ", and the others one. The two draws
        // are independent, so they can be the same theory.
        r.theories_frameworks = t[next(theories)] + (i % 3 ? QString() : QStringLiteral("; ") + t[next(theories)]);
        r.key_constructs_concepts = QStringList{c[next(60)], c[next(60)], c[next(60)]}.join(QStringLiteral("; "));
        r.methodology = m[next(methods)];
        // Every fifth record has no research problem, which gives the views empty fields to
        // handle. This holds only for the short texts: a positive text_chars overwrites the field
        // below.
        r.research_problem = i % 5 ? testsupport::lorem(i + 7, 20) : QString();
        r.summary = testsupport::lorem(i + 3, 60);
        if (text_chars > 0) {
            QString long_text = testsupport::lorem(i + 11, text_chars / 6);
            // Puts a comma and double quotes into the text wherever the word occurs, so a CSV
            // export has fields that need quoting and escaping. The cut to text_chars comes
            // afterwards, because the replacement lengthens the text.
            long_text.replace(u' ' + QStringLiteral("survey"), QStringLiteral(", \"survey\""));
            r.research_problem = long_text.left(text_chars);
            r.methodology = testsupport::lorem(i + 13, text_chars / 7).left(text_chars);
        }
        out << r;
    }
    return out;
}

// The returned function holds its own QList, so it stays valid after the caller's list is gone.
// The list is implicitly shared, so this copies no records.
matrix_feeds::VisibleArticlesProvider provider(const QList<JournalReview>& records)
{
    return [records]() { return matrix_feeds::VisibleArticles(records); };
}

// The launcher's arguments over the application's store, with no parent.
matrix_view_parts::ViewArguments view_args(matrix_feeds::MatrixStore store, QWidget* parent,
                                           matrix_feeds::VisibleArticlesProvider visible)
{
    matrix_view_parts::ViewArguments a;
    a.db_handler = std::move(store);
    a.parent = parent;
    a.get_visible_articles = std::move(visible);
    return a;
}

// Turns the measured times into the counters for the budget. A mean of 120 ms against 150 ms gives
// a ratio of 0.8. An empty list counts as a mean of 0 rather than dividing by zero. A ratio above
// 1 is only reported; it does not fail the run.
void report(benchmark::State& state, const QList<double>& ms, double budget_ms)
{
    double sum = 0;
    for (double v : ms) sum += v;
    const double mean = ms.isEmpty() ? 0 : sum / double(ms.size());
    state.counters["mean_ms"] = mean;
    state.counters["budget_ms"] = budget_ms;
    state.counters["budget_ratio"] = mean / budget_ms;
}

// Times build_matrix() alone: the corpus, the dialog and its first show are made before the loop.
// The provider hands over the same records in each pass, so each one repeats the same build.
void BM_SynthesisBuild(benchmark::State& state)
{
    const QList<JournalReview> records = corpus(int(state.range(0)), 120, 40);
    auto* d = new SynthesisMatrixDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    // The dialog must outlive any close, since the counters are read from its model after the loop
    // and the delete at the end has to be the only one.
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    QList<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        d->build_matrix();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        // The benchmark library expects manual times in seconds, while the list for report() stays
        // in milliseconds.
        state.SetIterationTime(elapsed / 1000.0);
        ms << elapsed;
    }
    state.counters["rows"] = d->model()->rowCount();
    // One model column is left out of the reported count.
    state.counters["cols"] = d->model()->columnCount() - 1;
    report(state, ms, 150);
    delete d;
}
BENCHMARK(BM_SynthesisBuild)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Works as the synthesis build does, but with smaller pools so that sources share more values. For
// 1,000 records, 334 draw a second theory, which makes 1,334 draws over 40 names, about 33 for
// each.
void BM_OverlapBuild(benchmark::State& state)
{
    const QList<JournalReview> records = corpus(int(state.range(0)), 40, 15);
    auto* d = new OverlapGridDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    QList<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        d->build_overlap();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        ms << elapsed;
    }
    state.counters["sources"] = d->model()->visible_source_count();
    report(state, ms, 1200);
    delete d;
}
BENCHMARK(BM_OverlapBuild)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One full repaint of the table's viewport at the window's size, as a scroll step causes.
void paint_screens(benchmark::State& state, QTableView* table, double budget_ms)
{
    // Painting goes into an image of the viewport's size, so the time covers the drawing and not
    // its way to a screen.
    QImage target(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QList<double> ms;
    int step = 0;
    for (auto _ : state) {
        // Scroll one screen further each time so no step repeats a cached layout.
        table->verticalScrollBar()->setValue((step * table->viewport()->height()) %
                                             std::max(1, table->verticalScrollBar()->maximum()));
        // The remainder wraps the position back into the scroll range, and the lower bound of 1
        // avoids a division by zero when nothing can be scrolled. With a maximum of 1,000 the
        // positions run 0, 400, 800, 200.
        table->horizontalScrollBar()->setValue((step * 400) % std::max(1, table->horizontalScrollBar()->maximum()));
        ++step;
        // The clock starts after both scroll bars have moved, so the cost of setting them is not
        // counted.
        QElapsedTimer t;
        t.start();
        QPainter p(&target);
        table->viewport()->render(&p);
        // Ending the painter inside the timed span makes sure that all drawing on the image is
        // finished before the clock is read.
        p.end();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        ms << elapsed;
    }
    report(state, ms, budget_ms);
}

// Builds the matrix once, untimed, and then measures only its painting. The 12,000 records make
// 16,000 theory draws, about 64 for each of the 250 names, so practically every name occurs. The
// row and column counters show the size actually reached.
void BM_SynthesisPaint250(benchmark::State& state)
{
    const QList<JournalReview> records = corpus(12000, 250, 250);
    auto* d = new SynthesisMatrixDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    d->build_matrix();
    state.counters["rows"] = d->model()->rowCount();
    state.counters["cols"] = d->model()->columnCount() - 1;
    paint_screens(state, d->table(), 16);
    delete d;
}
BENCHMARK(BM_SynthesisPaint250)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// The grid is built once before the loop, so a slow build does not show in these figures. The
// source counter tells how many sources the painted grid really has.
void BM_OverlapPaint300(benchmark::State& state)
{
    const QList<JournalReview> records = corpus(300, 40, 15);
    auto* d = new OverlapGridDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    d->build_overlap();
    state.counters["sources"] = d->model()->visible_source_count();
    paint_screens(state, d->table(), 16);
    delete d;
}
BENCHMARK(BM_OverlapPaint300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// Argument 1 switches the sort mode and argument 0 the compared field. The records carry texts of
// up to 2,000 characters, so that comparing and laying out long cells is part of the cost.
void BM_ComponentsSwitch(benchmark::State& state)
{
    const bool sort = state.range(0) == 1;
    const QList<JournalReview> records = corpus(5000, 40, 15, 2000);
    auto* d = new ComponentsMatrixDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    d->show();
    QComboBox* box = sort ? d->sort_box() : d->compare_box();
    if (!sort) d->sort_box()->setCurrentIndex(5);  // longest first: a field switch re-sorts too
    QList<double> ms;
    int i = 0;
    for (auto _ : state) {
        ++i;
        QElapsedTimer t;
        t.start();
        // Steps through the entries and wraps at the end. With more than one entry, each pass
        // picks another index than the pass before, which matters because a combo box sends no
        // change signal when its index stays the same.
        box->setCurrentIndex(i % box->count());
        QApplication::processEvents();  // the repaint that follows
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        ms << elapsed;
    }
    report(state, ms, 100);
    delete d;
}
BENCHMARK(BM_ComponentsSwitch)
    ->ArgName("sort")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

// Times the whole export_csv() call, including the file dialog and the closing message, both
// answered from the queue. The dialog itself is never shown here, so no painting mixes in.
void BM_ComponentsExport(benchmark::State& state)
{
    const QList<JournalReview> records = corpus(5000, 40, 15, 2000);
    auto* d = new ComponentsMatrixDialog(view_args(matrix_feeds::article_store(), nullptr, provider(records)));
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("components.csv"));
    QList<double> ms;
    for (auto _ : state) {
        // Each export uses up a file answer and an Ok answer, so both are queued again for every
        // pass, before the clock starts.
        dialogs::set_next_answer(dialogs::Answer::file(path));
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
        QElapsedTimer t;
        t.start();
        d->export_csv();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        ms << elapsed;
    }
    // Each pass writes to the same path, so this is the size of one export and not the sum of all.
    state.counters["file_mb"] = double(QFileInfo(path).size()) / 1e6;
    report(state, ms, 300);
    delete d;
}
BENCHMARK(BM_ComponentsExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

// The platform and the data directory are set before the application object and any dialog exist,
// since Qt picks its platform when the application is constructed. A platform already chosen in
// the environment is kept. The exit code is 0 even when a budget is exceeded, so read the ratios.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("QUENMIRA_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    dialogs::set_show_unanswered(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
