#pragma once
// What the matrix view tests share: a library window over stored articles, a realistic
// library for the window grabs, a scriptable stand-in for the store's feeds, PNG grabs and a
// real CSV reader.
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/matrix_feeds.h"
#include "modules/matrix_text.h"
#include "support/fixture_library.h"
#include "support/python_csv.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "ui/matrix_views.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

namespace matrix_test {

// A fresh data directory, settings folder and article store, with a stored API key so the
// window's start-up check stays quiet, and dialogs recorded instead of shown.
using Environment = testsupport::LibraryEnvironment;

inline FieldMap fields_of(const fixture_library::Article& a)
{
    FieldMap f = fixture_library::fields(a);
    f.set(QStringLiteral("summary"), QStringLiteral("Summary of %1.").arg(a.title));
    f.set(QStringLiteral("flagged"), false);
    return f;
}

// Stores the records in order; ids follow from 1.
inline void seed(const QList<FieldMap>& records)
{
    for (const FieldMap& f : records)
        if (!db_handler::save_review(f)) QFAIL("could not store a test article");
}

// The fixture articles that have a title (ids 1 to 7 in the store, in fixture order).
inline QList<FieldMap> fixture_records()
{
    QList<FieldMap> out;
    for (const auto& a : fixture_library::articles())
        if (!a.title.isEmpty()) out << fields_of(a);
    return out;
}

// A library that reads like a real review corpus: recurring theories, methods and constructs
// in varied combinations, long summaries, a few texts that look like markup.
inline QList<FieldMap> realistic_library(int n = 48)
{
    static const QStringList theories = {"Job Demands-Resources model",
                                         "Social exchange theory",
                                         "Conservation of Resources theory",
                                         "Self-determination theory",
                                         "Transformational leadership theory",
                                         "Psychological contract theory",
                                         "Institutional theory",
                                         "Resource-based view",
                                         "Technology acceptance model",
                                         "Social identity theory"};
    static const QStringList methods = {
        "Cross-sectional survey of nurses",   "Longitudinal panel survey",  "Qualitative case study with interviews",
        "Systematic review following PRISMA", "Mixed methods design",       "Field experiment in two firms",
        "Multilevel modelling of team data",  "Meta-analysis of 84 studies"};
    static const QStringList constructs = {"Burnout",
                                           "Work engagement",
                                           "Psychological safety",
                                           "Trust",
                                           "Turnover intention",
                                           "Employee voice",
                                           "Job satisfaction",
                                           "Organisational commitment",
                                           "Leader-member exchange",
                                           "Wellbeing",
                                           "Autonomy",
                                           "Social support"};
    static const QStringList journals = {"Journal of Nursing Management",     "Academy of Management Journal",
                                         "Journal of Applied Psychology",     "Work & Stress",
                                         "Human Resource Management Journal", "Leadership Quarterly",
                                         "Journal of Management Studies"};
    static const QStringList surnames = {"Smith", "Okafor",       "García",  "Müller",   "Chen",   "Lindqvist", "Nkosi",
                                         "Ito",   "Van der Berg", "O'Neill", "Kowalski", "Dubois", "Haddad",    "Sato"};
    static const QStringList topics = {"burnout",   "engagement", "voice",      "trust",    "turnover",
                                       "wellbeing", "safety",     "commitment", "autonomy", "leadership"};
    QList<FieldMap> out;
    for (int i = 0; i < n; ++i) {
        // A few dominant pairings and a long tail, as in a real corpus.
        const int ti = i < 7 ? 0 : i < 28 ? i % 3 : i % 10;
        const int mi = i < 7 ? 0 : i < 28 ? (i / 2) % 4 : (i * 7) % 8;
        const QString t1 = theories[ti];
        const QString t2 = theories[(i * 3 + 1) % theories.size()];
        const QString m = methods[mi];
        QStringList cs;
        for (int k = 0; k < 3 + i % 3; ++k) cs << constructs[(i * 7 + k * 5) % constructs.size()];
        const QString topic = topics[i % topics.size()];
        QString title =
            QStringLiteral("%1 and %2 in %3 settings: evidence from study %4")
                .arg(cs[0], cs[1].toLower(), i % 2 ? QStringLiteral("healthcare") : QStringLiteral("public sector"))
                .arg(i + 1);
        if (i == 5) title = QStringLiteral("When p < .05 is not enough: <b>robust</b> tests of trust & voice");
        const QString authors = QStringLiteral("%1, %2.; %3, %4.")
                                    .arg(surnames[i % surnames.size()], QChar(u'A' + i % 26),
                                         surnames[(i * 5 + 3) % surnames.size()], QChar(u'K' + i % 10));
        out << FieldMap{
            {"title", title},
            {"authors", authors},
            {"year", QString::number(2008 + i % 16)},
            {"journal", journals[i % journals.size()]},
            {"summary", QStringLiteral("This article examines %1 among employees, drawing on %2. It reports how %3 "
                                       "relates to %4 and discusses implications for practice.")
                            .arg(topic, t1, cs[0].toLower(), cs[1].toLower())},
            {"identified_research_gaps", i % 4 == 0 ? QString()
                                                    : QStringLiteral("Few studies examine %1 over time; "
                                                                     "evidence from non-Western settings is scarce.")
                                                          .arg(topic)},
            {"research_problem",
             i % 3 == 0 ? QString()
                        : QStringLiteral("How %1 shapes %2 under high job demands.").arg(cs[0].toLower(), cs[1].toLower())},
            {"theories_frameworks", i % 5 == 2 ? t1 + QStringLiteral("; ") + t2 : t1},
            {"key_constructs_concepts", cs.join(QStringLiteral("; "))},
            {"methodology", m},
            {"key_findings", QStringLiteral("%1 predicted %2; the effect was stronger where %3 was high.")
                                 .arg(cs[0], cs[1].toLower(), cs.last().toLower())},
            {"flagged", i % 7 == 0}};
    }
    return out;
}

// The typed rows of maps in the shape of the feed rows (maps without a usable id are left out),
// so that a case can write its rows as the store's JSON feed would.
inline std::vector<matrix_feeds::SynthesisFeedRow> synthesis_feed_rows(const std::vector<FeedRow>& maps)
{
    std::vector<matrix_feeds::SynthesisFeedRow> out;
    for (const FeedRow& m : maps) {
        const auto id = matrix_feeds::row_id(m);
        if (!id) continue;
        auto text = [&m](const char* key) { return matrix_text::row_text(m, key); };
        out.push_back({*id, text("title"), text("authors"), text("year"), text("citation"), text("theory"),
                       text("constructs"), text("method"), text("sample"), text("context"), text("key_findings"),
                       text("research_gap")});
    }
    return out;
}

inline std::vector<matrix_feeds::ComponentsFeedRow> components_feed_rows(const std::vector<FeedRow>& maps)
{
    std::vector<matrix_feeds::ComponentsFeedRow> out;
    for (const FeedRow& m : maps) {
        const auto id = matrix_feeds::row_id(m);
        if (!id) continue;
        auto text = [&m](const char* key) { return matrix_feeds::row_text(m, key); };
        out.push_back({*id, text("title"), text("authors"), text("year"), text("reference"), text("summary"),
                       text("research_gap"), text("research_problem"), text("theories_frameworks"),
                       text("key_constructs_concepts"), text("methodology"), text("context"), text("key_findings")});
    }
    return out;
}

// A stand-in for the store whose feeds count their calls and can be made to fail.
struct ScriptedStore {
    std::vector<FeedRow> synthesis;
    std::vector<FeedRow> components;
    bool synthesis_throws = false;
    bool components_throws = false;
    int synthesis_calls = 0;
    int overlap_calls = 0;
    int components_calls = 0;
    QList<qint64> pdf_requests;
    bool pdf_result = true;

    matrix_feeds::MatrixStore store(bool with_overlap = true)
    {
        matrix_feeds::MatrixStore s;
        s.get_articles_for_synthesis_matrix = [this](const std::optional<QList<JournalReview>>&) {
            ++synthesis_calls;
            if (synthesis_throws) throw std::runtime_error("database is locked");
            return synthesis_feed_rows(synthesis);
        };
        if (with_overlap)
            s.get_articles_for_overlap_grid = [this](const std::optional<QList<JournalReview>>&) {
                ++overlap_calls;
                if (synthesis_throws) throw std::runtime_error("database is locked");
                return synthesis_feed_rows(synthesis);
            };
        s.get_articles_for_components_matrix = [this](const std::optional<QList<JournalReview>>&) {
            ++components_calls;
            if (components_throws) throw std::runtime_error("disk I/O error");
            return components_feed_rows(components);
        };
        s.open_pdf_from_record = [this](qint64 id) {
            pdf_requests << id;
            return pdf_result;
        };
        return s;
    }
};

// The arguments of a view window, named by position as the launcher passes them.
inline matrix_view_parts::ViewArguments view_args(matrix_feeds::MatrixStore store, QWidget* parent = nullptr,
                                                  matrix_feeds::VisibleArticlesProvider provider = {},
                                                  matrix_feeds::OpenArticleCallback open_article = {},
                                                  matrix_feeds::OpenPdfCallback open_pdf = {})
{
    matrix_view_parts::ViewArguments a;
    a.db_handler = std::move(store);
    a.parent = parent;
    a.get_visible_articles = std::move(provider);
    a.open_article_callback = std::move(open_article);
    a.open_pdf_callback = std::move(open_pdf);
    return a;
}

// A provider that hands out maps in the shape of the feed rows instead of records.
inline matrix_feeds::VisibleArticlesProvider maps(std::vector<FeedRow> rows)
{
    return [rows]() { return matrix_feeds::VisibleArticles(rows); };
}

// The launcher's arguments for a window that has no parent.
inline matrix_view_parts::ViewArguments without_parent(matrix_view_parts::ViewArguments a)
{
    a.parent = nullptr;
    return a;
}

// One stored-looking record per id, enough for a provider that returns records.
inline QList<JournalReview> records_with_ids(const QList<qint64>& ids)
{
    QList<JournalReview> out;
    for (qint64 id : ids) {
        JournalReview r;
        r.id = id;
        out << r;
    }
    return out;
}

// The title and text of the last message box shown; empty when none was.
inline QString last_title()
{
    return dialogs::history().isEmpty() ? QString() : dialogs::history().last().title;
}

inline QString last_text()
{
    return dialogs::history().isEmpty() ? QString() : dialogs::history().last().text;
}

// What a failed build of a matrix view must leave, checked the same way for every view: one
// message box with this title, text and icon; the empty state `state`; no result; every chip
// "—"; the busy state left (no wait cursor, the controls enabled again); and an occurrences box
// that has no effect until the next good build. Call with QVERIFY(!QTest::currentTestFailed())
// after it, as a failed check inside returns from here only.
struct FailedBuild {
    QString box_title;
    QString box_text;
    int icon = 0;
    QString state;
};

inline void verify_failed_build(const FailedBuild& expected, matrix_view_parts::TableArea* area, bool has_result,
                                const QList<matrix_view_parts::SummaryChip*>& chips, const QList<QWidget*>& controls,
                                QComboBox* occurrences)
{
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(last_title(), expected.box_title);
    QCOMPARE(last_text(), expected.box_text);
    QCOMPARE(int(dialogs::history().last().icon), expected.icon);
    QCOMPARE(area->empty_title(), expected.state);
    QVERIFY(!has_result);
    for (auto* chip : chips) QCOMPARE(chip->chip_value(), QStringLiteral("—"));
    QVERIFY(!QApplication::overrideCursor());
    for (QWidget* control : controls) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    occurrences->setCurrentIndex(1);
    QCOMPARE(area->empty_title(), expected.state);
}

// Clicks, then double-clicks, the cell's centre, scrolled into view first.
inline void double_click(QTableView* view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Grabs a widget to a PNG in the test's scratch folder and returns the path.
inline QString grab_png(QWidget* widget, const QString& name)
{
    QDir dir(testsupport::scratch_root());
    dir.mkpath(QStringLiteral("grabs"));
    const QString path = dir.filePath(QStringLiteral("grabs/%1.png").arg(name));
    widget->grab().save(path);
    return path;
}

using testsupport::read_csv_with_python;

// Triggers the entry reading `text` of the next popup menu (a context menu runs its own loop);
// *found tells whether it was there.
inline void trigger_in_next_popup(const QString& text, bool* found = nullptr)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    auto remaining = std::make_shared<int>(250);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text, found, remaining]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (--*remaining <= 0) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                if (found) *found = true;
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    });
    timer->start();
}

// The texts of a popup's entries, read when it shows; the popup is then closed.
inline void read_next_popup(QStringList* entries)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    auto remaining = std::make_shared<int>(250);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, entries, remaining]() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) *entries << a->text();
            menu->close();
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (--*remaining <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace matrix_test
