// Notes benchmarks, each against the budget a user feels:
//   the notes manager opening over 1,000 notebooks of 50 KB each (budget 300 ms), beside the
//     peer that reads every notebook whole to sort the list (one query per title);
//   the editor opening and saving a 1 MB notebook (100 ms each), the note as the editor saves
//     it and, for comparison, the same text in hand-written HTML that Qt's own reader takes;
//     the store's share of that save, and one keystroke in it, including the repaint that
//     follows (16 ms);
//   the quick reader and writer of the editor's HTML beside Qt's own importer and exporter on
//     that note (ratio = ours over Qt's).
// Each other one reports the measured time and its share of the budget (budget_ratio < 1 is
// within).
#include "config.h"
#include "modules/notes.h"
#include "modules/notes_html.h"
#include "modules/sqlite_db.h"
#include "ui/notes_editor.h"
#include "ui/notes_manager.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Rich text of about `bytes` bytes, in the shape the editor stores: paragraphs with bold,
// italic and coloured runs, lists, citations.
QString rich_html(int bytes, int seed)
{
    QString body;
    int i = 0;
    while (body.size() < bytes) {
        ++i;
        body += QStringLiteral(
                    "<p style=\"margin-top:0px; margin-bottom:12px;\"><b>Point %1.%2</b> Trust in distributed "
                    "teams develops through <i>repeated</i> interaction and reliable exchanges "
                    "<span style=\" color:#0000ff;\">(Smith &amp; Chen, 2020)</span>; where n &gt; 30 the "
                    "association held.</p>")
                    .arg(seed)
                    .arg(i);
        if (i % 5 == 0)
            body += QStringLiteral("<ul><li>first consequence of point %1</li><li>second consequence</li></ul>").arg(i);
    }
    return QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>");
}

struct Store {
    std::unique_ptr<QTemporaryDir> dir;
};

void use_store(Store& store, const std::function<void()>& fill)
{
    sqlite_db::dispose_engine();
    if (!store.dir) {
        store.dir = std::make_unique<QTemporaryDir>();
        qputenv("QUENMIRA_DATA_DIR", store.dir->path().toUtf8());
        config::reload();
        notes::init_notebooks_db();
        fill();
        return;
    }
    qputenv("QUENMIRA_DATA_DIR", store.dir->path().toUtf8());
    config::reload();
}

// 1,000 notebooks of 50 KB, with distinct times so the sort has work to do.
void use_thousand_notebooks()
{
    static Store store;
    use_store(store, []() {
        sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
        sqlite_db::Statement s =
            uow->prepare("INSERT INTO notebooks (title, content, created_at, updated_at) VALUES (?, ?, ?, ?)");
        for (int i = 0; i < 1000; ++i) {
            const notes::NotebookTime t{1'700'000'000'000'000LL + qint64((i * 7919) % 1000) * 60'000'000LL};
            s.bind_text(1, QStringLiteral("Notebook %1").arg(i, 4, 10, QLatin1Char('0')))
                .bind_text(2, rich_html(50 * 1024, i))
                .bind_text(3, t.to_text())
                .bind_text(4, t.to_text());
            s.run();
            s.reset();
        }
        uow.commit();
    });
}

// What the editor stores for that text: its own export, with its font and paragraph spacing.
QString as_saved_by_editor(const QString& html)
{
    QTextDocument document;
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPointSize(12);
    document.setDefaultFont(font);
    document.setHtml(html);
    NotesTextEdit::apply_spacing(&document);
    return document.toHtml().trimmed();
}

// "Large": about 1 MB of rich text as the editor saved it; "Pasted": the same text in hand-written
// HTML, as a note holds it that was never saved from the editor.
void use_megabyte_notebook()
{
    static Store store;
    use_store(store, []() {
        const QString html = rich_html(1024 * 1024, 1);
        notes::create_notebook(QStringLiteral("Large"), as_saved_by_editor(html));
        notes::create_notebook(QStringLiteral("Pasted"), html);
    });
}

void report(benchmark::State& state, double total_ms, double rounds, double budget_ms)
{
    const double ms = total_ms / rounds;
    state.counters["ms"] = ms;
    state.counters["budget_ms"] = budget_ms;
    state.counters["budget_ratio"] = ms / budget_ms;
}

// The longest the GUI thread went without serving its timers while the meter ran: how long
// the window could not paint.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { tick(); });
        since_.start();
        timer_.start();
    }
    double stop()
    {
        tick();
        timer_.stop();
        return longest_;
    }

private:
    void tick()
    {
        longest_ = std::max(longest_, double(since_.nsecsElapsed()) / 1e6);
        since_.restart();
    }
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
};

// An editor shown with its text in, for the benchmarks that work on that text.
NotesEditor* open_loaded(const QString& title)
{
    auto* editor = new NotesEditor(title);
    editor->show();
    while (editor->editor_widget()->is_loading() || !editor->editor_widget()->is_laid_out())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    return editor;
}

void BM_manager_open(benchmark::State& state)
{
    use_thousand_notebooks();
    double total = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* manager = new NotesManagerWindow;
        manager->show();
        QCoreApplication::processEvents();
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
        benchmark::DoNotOptimize(manager->table()->rowCount());
        delete manager;
    }
    report(state, total, rounds, 300);
}

// The peer: every title, then each notebook whole, then the sort.
void BM_peer_list_reading_every_notebook(benchmark::State& state)
{
    use_thousand_notebooks();
    double total = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QList<notes::Notebook> all;
        for (const QString& title : notes::get_all_notebook_titles()) all << *notes::get_notebook_by_title(title);
        std::stable_sort(all.begin(), all.end(), [](const notes::Notebook& a, const notes::Notebook& b) {
            return (a.updated_at ? a.updated_at : a.created_at) > (b.updated_at ? b.updated_at : b.created_at);
        });
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
        benchmark::DoNotOptimize(all.size());
    }
    report(state, total, rounds, 300);
}

// What the manager itself reads for its list, for the ratio against the peer.
void BM_manager_list_query(benchmark::State& state)
{
    use_thousand_notebooks();
    double total = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QList<notes::NotebookSummary> rows = notes::get_all_notebook_summaries();
        std::stable_sort(rows.begin(), rows.end(), [](const notes::NotebookSummary& a, const notes::NotebookSummary& b) {
            return (a.updated_at ? a.updated_at : a.created_at) > (b.updated_at ? b.updated_at : b.created_at);
        });
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
        benchmark::DoNotOptimize(rows.size());
    }
    report(state, total, rounds, 300);
}

// Opening as the user sees it: construction and the first paint of the window (ms). A long text
// is read off the GUI thread meanwhile; text_ms is the time until it is in the editor, editable
// and painted, and stall_ms the longest the GUI thread was busy in one go from construction until
// the text is laid out to its end (the first paint included), when the cursor goes to the end
// (settled_ms).
void open_megabyte(benchmark::State& state, const QString& title)
{
    use_megabyte_notebook();
    double total = 0, text = 0, stall = 0, settled = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* editor = new NotesEditor(title);
        editor->show();
        editor->repaint();
        const double painted = double(t.nsecsElapsed()) / 1e6;
        total += painted;
        double longest = painted;
        double arrived = 0;
        NotesEditorWidget* w = editor->editor_widget();
        while (w->is_loading() || !w->is_laid_out()) {
            // Only the time spent on events counts, not the idle wait for the worker.
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, double(step.nsecsElapsed()) / 1e6);
            if (!w->is_loading() && arrived == 0) {
                // In and on the screen: the text area painted with it.
                step.restart();
                editor->repaint();
                longest = std::max(longest, double(step.nsecsElapsed()) / 1e6);
                arrived = double(t.nsecsElapsed()) / 1e6;
            }
            if (w->load_failed()) break;
            QThread::usleep(200);
        }
        if (w->load_failed()) state.SkipWithError("load failed");
        text += arrived;
        settled += double(t.nsecsElapsed()) / 1e6;
        stall += longest;
        ++rounds;
        editor->setAttribute(Qt::WA_DeleteOnClose, false);
        delete editor;
    }
    report(state, total, rounds, 100);
    state.counters["text_ms"] = text / rounds;
    state.counters["text_ratio"] = text / rounds / 100;
    state.counters["stall_ms"] = stall / rounds;
    state.counters["stall_ratio"] = stall / rounds / 100;
    state.counters["settled_ms"] = settled / rounds;
}

void BM_editor_open_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    // The figure is that of the quick reader: the note must be one it reads.
    QTextDocument probe;
    if (!notes_html::read_own_html(&probe, notes::get_notebook_by_title(QStringLiteral("Large"))->content)) {
        state.SkipWithError("the 1 MB note is not in the editor's own form");
        return;
    }
    open_megabyte(state, QStringLiteral("Large"));
}

// The same text in HTML of another hand, which Qt's own importer reads.
void BM_editor_open_1MB_foreign_html(benchmark::State& state)
{
    open_megabyte(state, QStringLiteral("Pasted"));
}

void BM_editor_save_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    NotesEditor* editor = open_loaded(QStringLiteral("Large"));
    NotesTextEdit* edit = editor->editor_widget()->text_edit();
    double total = 0, stall = 0, rounds = 0;
    int n = 0;
    for (auto _ : state) {
        QTextCursor c = edit->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(QString::number(++n));  // a real change, so the row is written
        QElapsedTimer t;
        t.start();
        StallMeter meter;
        const bool ok = editor->editor_widget()->on_save();
        stall += meter.stop();
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
        if (!ok) state.SkipWithError("save failed");
    }
    // ms is the save as a whole; stall_ms the longest the window could not paint during it.
    report(state, total, rounds, 100);
    state.counters["stall_ms"] = stall / rounds;
    state.counters["stall_ratio"] = stall / rounds / 100;
    editor->setAttribute(Qt::WA_DeleteOnClose, false);
    delete editor;
}

// The store's share of a save: writing the exported HTML of the 1 MB notebook by id.
void BM_store_update_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    const notes::Notebook n = *notes::get_notebook_by_title(QStringLiteral("Large"));
    QTextDocument doc;
    doc.setHtml(n.content);
    const QString exported = doc.toHtml();
    double total = 0, rounds = 0;
    int i = 0;
    for (auto _ : state) {
        const QString content = exported + QString::number(++i);
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(notes::update_notebook(n.id, content));
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    state.counters["content_MB"] = double(exported.toUtf8().size()) / 1e6;
    report(state, total, rounds, 100);
    // The cases after this one read "Large" as the editor saved it, not with a number behind
    // its end.
    notes::update_notebook(n.id, n.content);
}

// The quick reader and writer against Qt's own importer and exporter on the same 1 MB note:
// ratio is the reader's (writer's) time over Qt's.
void BM_notes_html_read_vs_qt_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    const QString html = notes::get_notebook_by_title(QStringLiteral("Large"))->content;
    double own = 0, qt = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QTextDocument quick;
        if (!notes_html::read_own_html(&quick, html)) state.SkipWithError("not read by the quick reader");
        own += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        QTextDocument by_qt;
        by_qt.setHtml(html);
        qt += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    state.counters["ms"] = own / rounds;
    state.counters["qt_ms"] = qt / rounds;
    state.counters["ratio"] = own / qt;
}

void BM_notes_html_write_vs_qt_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    QTextDocument document;
    notes_html::read_own_html(&document, notes::get_notebook_by_title(QStringLiteral("Large"))->content);
    double own = 0, qt = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const std::optional<QString> written = notes_html::write_own_html(&document);
        own += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const QString exported = document.toHtml();
        qt += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
        if (!written || *written != exported) state.SkipWithError("the writer differs from Qt's export");
    }
    state.counters["ms"] = own / rounds;
    state.counters["qt_ms"] = qt / rounds;
    state.counters["ratio"] = own / qt;
}

void BM_editor_keystroke_1MB(benchmark::State& state)
{
    use_megabyte_notebook();
    NotesEditor* editor = open_loaded(QStringLiteral("Large"));
    NotesTextEdit* edit = editor->editor_widget()->text_edit();
    // In the middle of the document, where layout work below the cursor is largest.
    QTextCursor c = edit->textCursor();
    c.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(c);
    edit->ensureCursorVisible();
    QCoreApplication::processEvents();
    double total = 0, rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(edit, Qt::Key_A);
        edit->viewport()->repaint();
        total += double(t.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    report(state, total, rounds, 16);
    editor->setAttribute(Qt::WA_DeleteOnClose, false);
    delete editor;
}

}  // namespace

BENCHMARK(BM_manager_open)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_manager_list_query)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_peer_list_reading_every_notebook)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_editor_open_1MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_editor_open_1MB_foreign_html)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_editor_save_1MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_store_update_1MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_notes_html_read_vs_qt_1MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_notes_html_write_vs_qt_1MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_editor_keystroke_1MB)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sqlite_db::dispose_engine();
    return 0;
}
