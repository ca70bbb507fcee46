/*
 * Builds a known library on disk and drives the real main window against it. A case calls
 * Fixture::init(), usually seeds articles, opens a window through shown_window(), acts on it with
 * the click helpers and reads the result back with small functions that return plain values to
 * compare. The desktop opener and the clipboard are process-wide, so init() takes them over or
 * clears them, and cleanup() gives the opener back before the environment goes.
 */
#pragma once
// What the library window's GUI tests share: a fresh data folder, settings and key store per
// case, a small library of five articles, and ways to click the table as a user does.
#include "config.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/session_state.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"
#include "support/log_capture.h"
#include "support/stored_article.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <memory>

namespace library_window_test {

using Col = main_window::LibraryTableModel::Column;

struct Article {
    QString title;
    QString authors;
    QString year;
    QString journal;
    bool flagged = false;
    // Appended by seed() after the five fixed fields, for fields such as summary or methodology.
    FieldMap extra = {};
};

// Stores the articles in order (ids 1, 2, ...); an article with `with_pdf` gets a stored copy.
inline void seed(const QList<Article>& articles, const QList<int>& with_pdf = {}, const QString& scratch = {})
{
    // Positions count from 1, and with_pdf uses the same numbers: {2} gives a stored copy to the
    // second article.
    int n = 0;
    for (const Article& a : articles) {
        ++n;
        FieldMap fields = {
            {"title", a.title}, {"authors", a.authors}, {"year", a.year}, {"journal", a.journal}, {"flagged", a.flagged}};
        fields += a.extra;
        testsupport::store_article(fields, n, with_pdf.contains(n), scratch);
        // A failed check inside a helper returns from that helper alone, so the loop has to stop
        // itself or it would go on seeding a broken library.
        if (QTest::currentTestFailed()) return;
    }
}

// Five articles whose fields the filter and sort cases below rely on (id = position).
inline QList<Article> library()
{
    // The odd spellings are deliberate material: a missing year, runs of spaces and capitals in
    // "predicts   VOICE", ß and ü, and a title containing markup. Changing a text or the order
    // changes what the dependent cases see.
    return {
        {"Trust in Remote Teams",
         "Smith, J. (University of X)",
         "2019",
         "Journal of Management",
         false,
         {{"summary", "Survey of 300 employees."}}},
        {"Leadership and Voice", "Ng, A.", "2021", "Leadership Quarterly", false, {{"summary", "Panel study."}}},
        {"Psychological Safety",
         "Lee, B.; Smith, K.",
         "",
         "Academy of Management Journal",
         false,
         {{"key_findings", "Safety predicts   VOICE."}}},
        {"Straße of Innovation", "Müller, C.", "2020", "Research Policy", false, {{"methodology", "Case study"}}},
        {"Effects of <i>p</i> < .05", "Zed, Z. (Lab)", "2018", "Psych Science", false, {}},
    };
}

inline QList<qint64> ids(const QList<JournalReview>& articles)
{
    // Keeps the order of the input, so a comparison checks the sorting as well as the selection.
    QList<qint64> out;
    for (const JournalReview& a : articles) out << a.id;
    return out;
}

inline QString status(const QuenmiraApp& w)
{
    return w.status_label->text();
}

inline QModelIndex cell(const QuenmiraApp& w, int row, int column)
{
    return w.table->model()->index(row, column);
}

inline QPoint cell_centre(QuenmiraApp& w, int row, int column)
{
    // Scroll first: visualRect() is in viewport coordinates and depends on the scroll position, so
    // a rectangle taken earlier would point at the wrong place.
    const QModelIndex index = cell(w, row, column);
    w.table->scrollTo(index);
    return w.table->visualRect(index).center();
}

inline void click_cell(QuenmiraApp& w, int row, int column)
{
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {}, cell_centre(w, row, column));
}

// A user's double-click: the first click, then the second press arriving as a double-click.
inline void double_click_cell(QuenmiraApp& w, int row, int column)
{
    // Both events use one point computed beforehand, so whatever the first click changes cannot
    // move the second.
    const QPoint at = cell_centre(w, row, column);
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.table->viewport(), Qt::LeftButton, {}, at);
}

inline void click_header(QuenmiraApp& w, int section)
{
    QHeaderView* h = w.table->horizontalHeader();
    // The section is a logical index. One that starts at x 120 and is 80 wide is clicked at 160,
    // its middle, well away from the resize handles at its edges.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
}

inline QImage icon_image(const QVariant& icon)
{
    // QIcon has no equality operator, so icons are compared as 16 x 16 images.
    return icon.value<QIcon>().pixmap(16, 16).toImage();
}

inline QAction* action_named(const QList<QAction*>& actions, const QString& text)
{
    // The match is exact, including any ellipsis or mnemonic ampersand, and the first hit wins.
    for (QAction* a : actions)
        if (a->text() == text) return a;
    return nullptr;
}

inline QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

inline QString read_file(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

inline void write_session(const QStringList& lines)
{
    session_state::write_session_state(lines);
}

inline void set_key(const QString& service, const QString& account, const QString& key)
{
    credential_store::write(service, account, key);
}

// One per test case: init() before it, cleanup() after it.
struct Fixture {
    std::unique_ptr<testsupport::LibraryEnvironment> env;
    QStringList opened;  // paths the desktop opener was asked to open

    void init()
    {
        env = std::make_unique<testsupport::LibraryEnvironment>();
        opened.clear();
        // The lambda holds this, so the Fixture must stay alive and in place until cleanup() has
        // removed the opener. Returning true reports the path as opened.
        system_open::_set_opener([this](const QString& path) {
            opened << path;
            return true;
        });
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        system_open::_set_opener({});
        env.reset();
    }

    static std::unique_ptr<QuenmiraApp> shown_window()
    {
        auto w = std::make_unique<QuenmiraApp>();
        w->show();
        w->activateWindow();  // window shortcuts (Delete, Copy) need the active window
        // A warning rather than QVERIFY, which needs a function returning void.
        if (!QTest::qWaitForWindowActive(w.get())) qWarning("window not active");
        return w;
    }
};

}  // namespace library_window_test
