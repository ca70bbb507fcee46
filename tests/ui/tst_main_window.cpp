#include "config.h"
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/session_state.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "ui/article_details_dialog.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>

#include <memory>

using testsupport::LogCapture;
using Col = main_window::LibraryTableModel::Column;

namespace {

// Records the web and mail addresses the window asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

struct Article {
    QString title;
    QString authors;
    QString year;
    QString journal;
    bool flagged = false;
    FieldMap extra = {};
};

// Stores the articles in order (ids 1, 2, ...); an article with `with_pdf` gets a stored copy.
void seed(const QList<Article>& articles, const QList<int>& with_pdf = {}, const QString& scratch = {})
{
    int n = 0;
    for (const Article& a : articles) {
        ++n;
        FieldMap fields = {{"title", a.title},     {"authors", a.authors}, {"year", a.year},
                           {"journal", a.journal}, {"flagged", a.flagged}};
        fields += a.extra;
        if (with_pdf.contains(n)) {
            const QString path = QDir(scratch).filePath(QStringLiteral("source-%1.pdf").arg(n));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n% a stand-in for article " + QByteArray::number(n) + "\n%%EOF\n");
            f.close();
            QVERIFY(db_handler::save_review_and_attach(fields, path));
        } else {
            QVERIFY(db_handler::save_review(fields));
        }
    }
}

// Five articles whose fields the filter and sort cases below rely on (id = position).
QList<Article> library()
{
    return {
        {"Trust in Remote Teams", "Smith, J. (University of X)", "2019", "Journal of Management", false,
         {{"summary", "Survey of 300 employees."}}},
        {"Leadership and Voice", "Ng, A.", "2021", "Leadership Quarterly", false, {{"summary", "Panel study."}}},
        {"Psychological Safety", "Lee, B.; Smith, K.", "", "Academy of Management Journal", false,
         {{"key_findings", "Safety predicts   VOICE."}}},
        {"Straße of Innovation", "Müller, C.", "2020", "Research Policy", false, {{"methodology", "Case study"}}},
        {"Effects of <i>p</i> < .05", "Zed, Z. (Lab)", "2018", "Psych Science", false, {}},
    };
}

QList<qint64> ids(const QList<JournalReview>& articles)
{
    QList<qint64> out;
    for (const JournalReview& a : articles) out << a.id;
    return out;
}

QString status(const QuenmiraApp& w)
{
    return w.status_label->text();
}

QModelIndex cell(const QuenmiraApp& w, int row, int column)
{
    return w.table->model()->index(row, column);
}

QPoint cell_centre(QuenmiraApp& w, int row, int column)
{
    const QModelIndex index = cell(w, row, column);
    w.table->scrollTo(index);
    return w.table->visualRect(index).center();
}

void click_cell(QuenmiraApp& w, int row, int column)
{
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {}, cell_centre(w, row, column));
}

// A user's double-click: the first click, then the second press arriving as a double-click.
void double_click_cell(QuenmiraApp& w, int row, int column)
{
    const QPoint at = cell_centre(w, row, column);
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.table->viewport(), Qt::LeftButton, {}, at);
}

void click_header(QuenmiraApp& w, int section)
{
    QHeaderView* h = w.table->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
}

QImage icon_image(const QVariant& icon)
{
    return icon.value<QIcon>().pixmap(16, 16).toImage();
}

QAction* action_named(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* a : actions)
        if (a->text() == text) return a;
    return nullptr;
}

QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

QString read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

void write_session(const QStringList& lines)
{
    session_state::write_session_state(lines);
}

void set_key(const QString& service, const QString& account, const QString& key)
{
    credential_store::write(service, account, key);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void strip_parentheses_data();
    void strip_parentheses();
    void text_search_agrees_with_plain_search();
    void model_setting_data();
    void model_setting();
    void overlay_mode_data();
    void overlay_mode();
    void frame_menus_and_toolbar();
    void table_cells_icons_and_tips();
    void filter_typing_data();
    void filter_typing();
    void clear_filter_and_log_line();
    void header_sort_flip_rules();
    void flag_clicks_in_normal_view();
    void flag_click_refused_by_store();
    void flagged_only_view_and_flag_removal();
    void remove_selected_flag();
    void clear_all_flags();
    void delete_record();
    void reload_keeps_view_and_filter();
    void double_click_opens_details_except_on_icon_cells();
    void details_and_pdf_from_analysis_views();
    void pdf_cell_click();
    void copy_selected_text();
    void session_state_restore_data();
    void session_state_restore();
    void close_writes_session_state();
    void empty_library();
    void startup_key_check_data();
    void startup_key_check();
    void startup_key_check_runs_once_and_buttons();
    void startup_key_check_store_failure_reaches_last_resort_handler();
    void api_key_invalid_dialog();
    void settings_model_applied();
    void grab_window_and_details();

private:
    std::unique_ptr<QuenmiraApp> shown_window();

    std::unique_ptr<testsupport::TempDataDir> data_;
    std::unique_ptr<QTemporaryDir> settings_dir_;
    UrlRecorder urls_;
    QStringList opened_;
};

void TestMainWindow::init()
{
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");  // read when the data dir reloads the config
    data_ = std::make_unique<testsupport::TempDataDir>();
    settings_dir_ = std::make_unique<QTemporaryDir>(QDir(data_->path()).filePath(QStringLiteral("settings-XXXXXX")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_->path());
    db_handler::init_db();

    auto backend = std::make_unique<credential_store::MemoryBackend>();
    backend->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), QStringLiteral("sk-test"));
    credential_store::set_backend(std::move(backend));

    dialogs::reset();
    dialogs::set_show_unanswered(false);  // a dialog nobody expected is recorded, never left hanging
    urls_.urls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &urls_, "open");
    opened_.clear();
    system_open::_set_opener([this](const QString& path) {
        opened_ << path;
        return true;
    });
    QGuiApplication::clipboard()->clear();
}

void TestMainWindow::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    system_open::_set_opener({});
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    dialogs::reset();
    settings_dir_.reset();
    data_.reset();
}

std::unique_ptr<QuenmiraApp> TestMainWindow::shown_window()
{
    auto w = std::make_unique<QuenmiraApp>();
    w->show();
    w->activateWindow();  // window shortcuts (Delete, Copy) need the active window
    if (!QTest::qWaitForWindowActive(w.get())) qWarning("window not active");
    return w;
}

// ---- module functions -----------------------------------------------------------------------

void TestMainWindow::strip_parentheses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QString() << QStringLiteral("");
    QTest::newRow("none") << "  Smith, J.  " << "Smith, J.";
    QTest::newRow("affiliations") << "Smith, J. (MIT), Ng, A. (ETH Zürich)" << "Smith, J., Ng, A.";
    QTest::newRow("nearest close") << "A (x) B (y) C" << "A B C";
    QTest::newRow("unclosed") << "A (x B" << "A (x B";
    QTest::newRow("not across lines") << "A (x\ny) B" << "A (x\ny) B";
    QTest::newRow("leading") << "(Editor) Lee, B." << "Lee, B.";
}

void TestMainWindow::strip_parentheses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString got = main_window::strip_parentheses(text);
    QCOMPARE(got, expected);
    QVERIFY(!got.isNull());
}

void TestMainWindow::text_search_agrees_with_plain_search()
{
    // Texts over a few letters so that matches, near misses and both search paths all occur,
    // at every place relative to the sixteen-byte steps and the ends.
    main_window::_TextSearch search;
    quint32 x = 12345;
    const auto next = [&x](quint32 n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    static const char alphabet[] = "ab c\xc3\xa9";
    QList<QByteArray> texts;
    for (int i = 0; i < 400; ++i) {
        QByteArray t;
        const int len = int(next(70));
        for (int j = 0; j < len; ++j) t += alphabet[next(sizeof(alphabet) - 1)];
        texts << t;
        search.count(t);
    }
    int found = 0;
    for (int i = 0; i < 600; ++i) {
        QByteArray query;
        const int len = 1 + int(next(8));
        for (int j = 0; j < len; ++j) query += alphabet[next(sizeof(alphabet) - 1)];
        main_window::_TextSearch::Needle needle = search.prepare(query);
        for (const int lanes : {0, 1, 16, 32}) {
            if (lanes > main_window::_TextSearch::widest_lanes()) continue;
            needle.lanes = lanes;
            for (const QByteArray& t : texts) {
                const bool expected = t.contains(query);
                found += expected;
                if (main_window::_TextSearch::contains(t, needle) != expected)
                    QFAIL(qPrintable(QStringLiteral("'%1' in '%2' (lanes %3)")
                                         .arg(QString::fromLatin1(query), QString::fromLatin1(t))
                                         .arg(lanes)));
            }
        }
    }
    QVERIFY(found > 1000);  // the cases are not all misses
    QVERIFY(main_window::_TextSearch::contains(QByteArray("abc"), search.prepare(QByteArray())));
    // The two places a paired search tests are different places of the query.
    const auto n = search.prepare(QByteArray("aaaa"));
    QVERIFY(n.rare != n.second);
}

void TestMainWindow::model_setting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QVariant>("after");
    QTest::newRow("unset") << QVariant() << "gpt-5.1-chat-latest" << QVariant();
    QTest::newRow("advanced stays") << QVariant("gpt-5.2-chat-latest") << "gpt-5.2-chat-latest"
                                    << QVariant("gpt-5.2-chat-latest");
    QTest::newRow("old model") << QVariant("gpt-4") << "gpt-5.1-chat-latest" << QVariant("gpt-5.1-chat-latest");
    QTest::newRow("padded") << QVariant(" gpt-5.2-chat-latest") << "gpt-5.1-chat-latest"
                            << QVariant("gpt-5.1-chat-latest");
    QTest::newRow("empty") << QVariant("") << "gpt-5.1-chat-latest" << QVariant("gpt-5.1-chat-latest");
}

void TestMainWindow::model_setting()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, model);
    QFETCH(QVariant, after);
    {
        QSettings s(config::SETTINGS_ORG, config::SETTINGS_APP);
        if (stored.isValid()) s.setValue("gpt_model", stored);
    }
    QuenmiraApp w;
    QCOMPARE(w.current_gpt_model(), model);
    QCOMPARE(w.property("current_gpt_model").toString(), model);
    // Written back and synced at once: a fresh reader of the store sees it.
    QSettings fresh(config::SETTINGS_ORG, config::SETTINGS_APP);
    QCOMPARE(fresh.value("gpt_model"), after);
}

void TestMainWindow::overlay_mode_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("mode");
    QTest::newRow("unset") << QVariant() << "dim";
    QTest::newRow("blur") << QVariant("blur") << "blur";
    QTest::newRow("capitals") << QVariant("BLUR") << "blur";
    QTest::newRow("trailing blank") << QVariant("blur ") << "dim";
    QTest::newRow("dim") << QVariant("Dim") << "dim";
    QTest::newRow("other") << QVariant("frosted") << "dim";
}

void TestMainWindow::overlay_mode()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, mode);
    QuenmiraApp w;
    if (stored.isValid()) w.settings().setValue("overlay_mode", stored);
    QCOMPARE(w._get_overlay_mode(), mode);
}

void TestMainWindow::frame_menus_and_toolbar()
{
    QuenmiraApp w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Quenmira - your literature review assistant"));
    QVERIFY(w.windowState().testFlag(Qt::WindowMaximized));
    QVERIFY(!w.isVisible());  // constructed, not shown

    // Only entries whose windows exist are in the menus; the later ones have their places.
    QCOMPARE(texts(w.menuBar()->actions()), (QStringList{"File", "Review Article", "Notes Manager", "Reading List", "My Searches",
                                                         "Recommend Citation(s)", "Paraphrase", "Resources", "Tools",
                                                         "Help"}));
    QCOMPARE(texts(w._file_menu()->actions()),
             (QStringList{"Delete Record", "Replace PDF", "Add Custom Link", "Settings", "Close"}));
    QCOMPARE(texts(w._reading_list_menu()->actions()),
             (QStringList{"View Flagged", "Remove Selected Flag", "Clear All Flags"}));
    QCOMPARE(texts(w._tools_menu()->actions()),
             (QStringList{"ABDC Journal Quality List (Official)", "SCIMAGO", "CrossRef", "Scopus", "Web of Science",
                          "ZoteroBib", "Export for EndNote (Coming soon)", "Artificial Intelligence Declaration…"}));
    QCOMPARE(texts(w._help_menu()->actions()), (QStringList{"About", "Disclaimer", "---", "Contact support", "Have an Idea?"}));

    QAction* endnote = action_named(w._tools_menu()->actions(), "Export for EndNote (Coming soon)");
    QVERIFY(!endnote->isEnabled());
    QCOMPARE(endnote->toolTip(), QStringLiteral("This feature will be available in a future update."));
    endnote->trigger();  // a disabled action never fires
    QVERIFY(urls_.urls.isEmpty());

    for (const main_window::Link& link : main_window::_tools_links()) {
        action_named(w._tools_menu()->actions(), link.text)->trigger();
        QCOMPARE(urls_.urls.last(), link.url);
        QCOMPARE(link.url.scheme(), QStringLiteral("https"));
    }
    QCOMPARE(urls_.urls.size(), 6);

    // Delete and Copy work while no menu is open: both are actions of the window itself.
    QCOMPARE(w._delete_action()->shortcut(), QKeySequence(QKeySequence::Delete));
    QCOMPARE(w._copy_action()->shortcut(), QKeySequence(QKeySequence::Copy));
    QVERIFY(w.actions().contains(w._delete_action()));
    QVERIFY(w.actions().contains(w._copy_action()));

    QToolBar* bar = w._filter_toolbar();
    QCOMPARE(bar->windowTitle(), QStringLiteral("Filter Toolbar"));
    QVERIFY(!bar->isMovable());
    QCOMPARE(w.toolBarArea(bar), Qt::TopToolBarArea);
    QCOMPARE(bar->findChild<QLabel*>()->text(), QStringLiteral("Filter: "));
    QCOMPARE(w.filter_lineedit->placeholderText(), QStringLiteral("Type to filter..."));
    QCOMPARE(w._clear_filter_button()->text(), QStringLiteral("Clear Filter"));
    QCOMPARE(w._clear_filter_button()->toolTip(), QStringLiteral("Click to clear the current filter"));

    QTableView* t = w.table;
    QCOMPARE(t->model()->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c) headers << t->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Title", "Authors", "Year", "Journal", "Flag", "PDF"}));
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!t->isSortingEnabled());
    QVERIFY(!t->horizontalHeader()->isSortIndicatorShown());
    const QList<QHeaderView::ResizeMode> modes = {QHeaderView::Stretch,         QHeaderView::Stretch,
                                                  QHeaderView::ResizeToContents, QHeaderView::Stretch,
                                                  QHeaderView::ResizeToContents, QHeaderView::ResizeToContents};
    for (int c = 0; c < 6; ++c) QCOMPARE(t->horizontalHeader()->sectionResizeMode(c), modes[c]);
    QVERIFY(qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Flag)));
    QVERIFY(qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Pdf)));
    QVERIFY(!qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Title)));

    // Close in the File menu goes through closeEvent, which saves the session.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._close_action()->trigger();
    QVERIFY(!w.isVisible());
    QCOMPARE(read_file(session_state::_target_path()), QStringLiteral("all\n\n"));
}

void TestMainWindow::table_cells_icons_and_tips()
{
    QTemporaryDir scratch;
    QList<Article> articles = library();
    articles[1].flagged = true;
    seed(articles, {1}, scratch.path());
    QuenmiraApp w;
    QAbstractItemModel* m = w.table->model();

    QCOMPARE(m->rowCount(), 5);
    QCOMPARE(ids(w.visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));  // newest first
    QCOMPARE(status(w), QStringLiteral("Showing 5 articles."));

    // Row 4 is article 1: parenthesised parts removed from the authors shown, with a PDF.
    QCOMPARE(m->index(4, Col::Title).data().toString(), QStringLiteral("Trust in Remote Teams"));
    QCOMPARE(m->index(4, Col::Authors).data().toString(), QStringLiteral("Smith, J."));
    QCOMPARE(m->index(4, Col::Authors).data(Qt::ToolTipRole).toString(), QStringLiteral("Authors: Smith, J."));
    QCOMPARE(m->index(4, Col::Year).data(Qt::ToolTipRole).toString(), QStringLiteral("Year: 2019"));
    QCOMPARE(m->index(4, Col::Journal).data(Qt::ToolTipRole).toString(), QStringLiteral("Journal: Journal of Management"));
    QCOMPARE(m->index(4, Col::Title).data(Qt::ToolTipRole).toString(), QStringLiteral("Title: Trust in Remote Teams"));
    QCOMPARE(m->index(4, Col::Pdf).data(Qt::ToolTipRole).toString(), QStringLiteral("PDF attached - click to open"));
    QCOMPARE(icon_image(m->index(4, Col::Pdf).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("pdf_active.png")));
    QVERIFY(m->index(4, Col::Pdf).data().isNull());  // icon cells carry no text

    // Row 3 is article 2: flagged, no PDF.
    QCOMPARE(m->index(3, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
    QCOMPARE(icon_image(m->index(3, Col::Flag).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("green_flag.png")));
    QCOMPARE(m->index(3, Col::Pdf).data(Qt::ToolTipRole).toString(), QStringLiteral("No PDF attached"));
    QCOMPARE(icon_image(m->index(3, Col::Pdf).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("pdf_grey.png")));
    QCOMPARE(m->index(4, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(icon_image(m->index(4, Col::Flag).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("white_flag.png")));
    QVERIFY(icon_image(main_window::safe_icon("green_flag.png")) != icon_image(main_window::safe_icon("white_flag.png")));

    // Article 3 has no year: empty text, bare prefix in the tip.
    QCOMPARE(m->index(2, Col::Year).data().toString(), QString());
    QCOMPARE(m->index(2, Col::Year).data(Qt::ToolTipRole).toString(), QStringLiteral("Year: "));

    // A title that looks like markup reads as written, in the cell and in its tip.
    QCOMPARE(m->index(0, Col::Title).data().toString(), QStringLiteral("Effects of <i>p</i> < .05"));
    const QString tip = m->index(0, Col::Title).data(Qt::ToolTipRole).toString();
    QVERIFY(Qt::mightBeRichText(tip));  // so a tool tip renders it, and shows the text below
    QTextDocument doc;
    doc.setHtml(tip);
    QCOMPARE(doc.toPlainText(), QStringLiteral("Title: Effects of <i>p</i> < .05"));
    QCOMPARE(w.status_label->textFormat(), Qt::PlainText);

    // Only the four text columns belong to a selected row.
    for (int c = 0; c < 6; ++c)
        QCOMPARE(m->index(0, c).flags().testFlag(Qt::ItemIsSelectable), c < Col::Flag);
    QVERIFY(!m->index(0, 0).flags().testFlag(Qt::ItemIsEditable));

    // Without the asset the theme's document icon stands in (null under a bare platform).
    QCOMPARE(icon_image(main_window::safe_icon("no_such_icon.png")), icon_image(QIcon::fromTheme("document")));
}

void TestMainWindow::filter_typing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("capitals and blanks") << "TRUST   in" << QList<qint64>{1};
    QTest::newRow("blanks only") << "   " << QList<qint64>{5, 4, 3, 2, 1};
    QTest::newRow("across fields") << "teams smith" << QList<qint64>{1};
    QTest::newRow("newest first") << "voice" << QList<qint64>{3, 2};
    QTest::newRow("collapsed in the text too") << "predicts voice" << QList<qint64>{3};
    QTest::newRow("raw authors") << "university of x" << QList<qint64>{1};
    QTest::newRow("lower-case, not folded") << "STRASSE" << QList<qint64>{};
    QTest::newRow("sharp s") << "STRAßE" << QList<qint64>{4};
    QTest::newRow("markup as text") << "<i>p</i> <" << QList<qint64>{5};
    QTest::newRow("no match") << "zzz" << QList<qint64>{};
}

void TestMainWindow::filter_typing()
{
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, expected);
    seed(library());
    auto w = shown_window();
    QTest::keyClicks(w->filter_lineedit, typed);
    QCOMPARE(w->filter_lineedit->text(), typed);
    QCOMPARE(ids(w->visible_articles()), expected);
    QCOMPARE(w->table->model()->rowCount(), expected.size());
    QCOMPARE(status(*w), QStringLiteral("Filtered %1 of 5 articles.").arg(expected.size()));
    QCOMPARE(ids(w->_get_visible_articles_for_matrix()), expected);
}

void TestMainWindow::clear_filter_and_log_line()
{
    seed(library());
    auto w = shown_window();
    LogCapture log;
    QTest::keyClicks(w->filter_lineedit, "voice");
    static const QRegularExpression line(QStringLiteral("^Filtered populate: 2/5 in \\d+ ms$"));
    QVERIFY2(line.match(log.lines("INFO").last()).hasMatch(), qPrintable(log.lines("INFO").last()));
    QTest::mouseClick(w->_clear_filter_button(), Qt::LeftButton);
    QCOMPARE(w->filter_lineedit->text(), QString());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    QCOMPARE(status(*w), QStringLiteral("Filtered 5 of 5 articles."));
    // apply_filter with no text at all is the empty query.
    w->apply_filter();
    QCOMPARE(w->table->model()->rowCount(), 5);
}

void TestMainWindow::header_sort_flip_rules()
{
    QList<Article> articles = library();
    articles << Article{"trust in remote teams", "Smith, J.", "2019", "Other Journal"};  // id 6: ties with 1
    seed(articles);
    auto w = shown_window();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 5, 4, 3, 2, 1}));

    // Years compare as text, the missing one first; equal keys keep their order both ways.
    click_header(*w, Col::Year);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 5, 6, 1, 4, 2}));
    click_header(*w, Col::Year);
    QCOMPARE(w->sort_order(), Qt::DescendingOrder);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2, 4, 6, 1, 5, 3}));

    // Journal, Flag and PDF headers change nothing, not even the remembered column.
    for (int section : {int(Col::Journal), int(Col::Flag), int(Col::Pdf)}) {
        click_header(*w, section);
        QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2, 4, 6, 1, 5, 3}));
        QCOMPARE(w->last_sorted_column(), int(Col::Year));
    }

    // Another column starts ascending; titles are case-folded ("Straße" as "strasse").
    click_header(*w, Col::Title);
    QCOMPARE(w->sort_order(), Qt::AscendingOrder);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 2, 3, 4, 6, 1}));
    // The table shows the new order.
    QCOMPARE(cell(*w, 0, Col::Title).data().toString(), QStringLiteral("Effects of <i>p</i> < .05"));

    // Filtering returns to newest first but keeps the remembered sort, so the next title click flips.
    QTest::keyClicks(w->filter_lineedit, "re");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 4, 3, 1}));
    click_header(*w, Col::Title);
    QCOMPARE(w->sort_order(), Qt::DescendingOrder);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 1, 4, 3}));

    // Authors: the raw text, case-folded.
    click_header(*w, Col::Authors);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 4, 6, 1}));
    // Sorting never touches the all-articles list.
    QCOMPARE(ids(w->all_articles()), (QList<qint64>{6, 5, 4, 3, 2, 1}));
}

void TestMainWindow::flag_clicks_in_normal_view()
{
    seed(library());
    auto w = shown_window();
    click_cell(*w, 1, Col::Flag);  // article 4
    QVERIFY(db_handler::get_review_by_id(4)->flagged);
    QVERIFY(w->all_articles()[1].flagged);
    QVERIFY(w->visible_articles()[1].flagged);
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
    QCOMPARE(status(*w), QStringLiteral("Article 'Straße of Innovation' flagged for review."));
    // A click on an icon cell never selects its row.
    QVERIFY(w->table->selectionModel()->selectedIndexes().isEmpty());

    click_cell(*w, 1, Col::Flag);
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Straße of Innovation'."));
    QCOMPARE(w->table->model()->rowCount(), 5);

    // Flags set through a sorted view are the flags of the same records everywhere.
    click_header(*w, Col::Title);  // 5, 2, 3, 4, 1
    click_cell(*w, 4, Col::Flag);  // article 1
    QVERIFY(w->all_articles()[4].flagged);
    w->apply_filter(QStringLiteral("trust"));
    QVERIFY(w->visible_articles()[0].flagged);
    QVERIFY(dialogs::history().isEmpty());
}

void TestMainWindow::flag_click_refused_by_store()
{
    seed(library());
    auto w = shown_window();
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM journal_reviews WHERE id = 5");  // gone behind the window's back
    }
    const QString before = status(*w);
    click_cell(*w, 0, Col::Flag);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].icon, QMessageBox::Warning);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Update failed"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("The flag status could not be updated."));
    QVERIFY(!w->all_articles()[0].flagged);
    QCOMPARE(cell(*w, 0, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), before);
}

void TestMainWindow::flagged_only_view_and_flag_removal()
{
    QList<Article> articles = library();
    articles[0].flagged = true;  // 1: "trust ... smith"
    articles[2].flagged = true;  // 3: "... smith, k."
    articles[3].flagged = true;  // 4: no smith
    seed(articles);
    auto w = shown_window();

    // View Flagged with a filter in the field: flagged matches only, counted among the flagged.
    QTest::keyClicks(w->filter_lineedit, " Smith ");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));
    action_named(w->_reading_list_menu()->actions(), "View Flagged")->trigger();
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));
    QCOMPARE(status(*w), QStringLiteral("Showing 2 flagged articles."));
    w->apply_filter(QStringLiteral("smith"));
    QCOMPARE(status(*w), QStringLiteral("Filtered 2 of 3 articles."));

    // Removing one flag keeps the flagged-only view under the field's filter.
    click_cell(*w, 0, Col::Flag);  // article 3
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{1}));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Psychological Safety'."));

    // Article 4 is still flagged but hidden by the filter: removing 1 leaves the view on, and empty.
    click_cell(*w, 0, Col::Flag);
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{}));

    // The last flag: back to the normal view, filtered by the field's text.
    w->filter_lineedit->clear();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{4}));
    click_cell(*w, 0, Col::Flag);
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    QCOMPARE(status(*w), QStringLiteral("No flagged articles remain."));
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);

    // With nothing flagged, View Flagged says so and stays in the normal view.
    action_named(w->_reading_list_menu()->actions(), "View Flagged")->trigger();
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("No flagged articles"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("There are no articles currently flagged for review."));
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(w->table->model()->rowCount(), 5);
}

void TestMainWindow::remove_selected_flag()
{
    QList<Article> articles = library();
    articles[1].flagged = true;  // 2
    articles[3].flagged = true;  // 4
    seed(articles);
    auto w = shown_window();
    QAction* remove = action_named(w->_reading_list_menu()->actions(), "Remove Selected Flag");

    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No selection"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select an article first."));

    click_cell(*w, 0, Col::Title);  // article 5, not flagged
    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Article not flagged"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The selected article is not currently flagged for review."));

    // Normal view: the row stays, with the white flag, and stays selected.
    click_cell(*w, 1, Col::Journal);  // article 4
    remove->trigger();
    QCOMPARE(dialogs::history().size(), 2);
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Straße of Innovation'."));
    QCOMPARE(w->table->selectionModel()->currentIndex().row(), 1);

    // Flagged-only view with one flag left: removing it returns to the normal view.
    w->show_flagged_articles();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2}));
    click_cell(*w, 0, Col::Title);
    remove->trigger();
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(w->table->model()->rowCount(), 5);
    QCOMPARE(status(*w), QStringLiteral("No flagged articles remain."));

    // A store that refuses: the warning, and the flag stays.
    click_cell(*w, 3, Col::Flag);  // article 2 flagged again
    QVERIFY(w->all_articles()[3].flagged);
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM journal_reviews WHERE id = 2");
    }
    click_cell(*w, 3, Col::Title);
    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Update failed"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The selected article could not be unflagged."));
    QVERIFY(w->all_articles()[3].flagged);
}

void TestMainWindow::clear_all_flags()
{
    QList<Article> articles = library();
    seed(articles);
    auto w = shown_window();
    QAction* clear = action_named(w->_reading_list_menu()->actions(), "Clear All Flags");

    clear->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No flagged articles"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("There are no flagged articles to clear."));

    click_cell(*w, 0, Col::Flag);
    click_cell(*w, 2, Col::Flag);
    w->show_flagged_articles();
    QTest::keyClicks(w->filter_lineedit, "s");

    dialogs::clear_history();
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    clear->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Clear all flags"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Clear all review flags from all articles?"));
    QCOMPARE(dialogs::history().last().buttons, (QStringList{"Yes", "No"}));
    QVERIFY(w->last_view_flagged_only());
    QVERIFY(db_handler::get_review_by_id(5)->flagged);

    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    clear->trigger();
    for (const JournalReview& r : db_handler::get_all_reviews()) QVERIFY(!r.flagged);
    for (const JournalReview& r : w->all_articles()) QVERIFY(!r.flagged);
    QVERIFY(!w->last_view_flagged_only());
    // Back to the normal view with the field's filter applied again.
    QCOMPARE(ids(w->visible_articles()), ids(w->_get_visible_articles_for_matrix()));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));  // all contain an "s"
    QCOMPARE(status(*w), QStringLiteral("All review flags have been cleared."));
}

void TestMainWindow::delete_record()
{
    QTemporaryDir scratch;
    seed(library(), {2}, scratch.path());
    const QString stored = QDir(config::STORAGE_DIR()).filePath(db_handler::get_review_by_id(2)->pdf_path);
    QVERIFY(QFileInfo::exists(stored));
    auto w = shown_window();

    w->delete_selected_record();
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No Selection"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select a record to delete."));

    // No keeps everything.
    click_cell(*w, 3, Col::Title);  // article 2
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    QTest::keyClick(w->table, Qt::Key_Delete);  // the Delete key works on the table
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Confirm Delete"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("Are you sure you want to delete the article:\n\n'Leadership and Voice'?"));
    QVERIFY(db_handler::get_review_by_id(2));
    QVERIFY(QFileInfo::exists(stored));
    QCOMPARE(w->table->model()->rowCount(), 5);

    // Yes removes the row and the stored copy, from the File menu.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    action_named(w->_file_menu()->actions(), "Delete Record")->trigger();
    QVERIFY(!db_handler::get_review_by_id(2));
    QVERIFY(!QFileInfo::exists(stored));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 1}));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Deleted"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The article was deleted."));
    QCOMPARE(status(*w), QStringLiteral("Showing 4 articles."));

    // Deleting the last ones leaves the empty library.
    for (int i = 0; i < 4; ++i) {
        click_cell(*w, 0, Col::Title);
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
        w->delete_selected_record();
    }
    QCOMPARE(w->table->model()->rowCount(), 0);
    QVERIFY(w->all_articles().isEmpty());
    QCOMPARE(status(*w), QStringLiteral("No articles in the database."));
    QCOMPARE(dialogs::pending_answers(), 0);
}

void TestMainWindow::reload_keeps_view_and_filter()
{
    QList<Article> articles = library();
    articles[0].flagged = true;
    articles[2].flagged = true;
    articles[4].flagged = true;
    seed(articles);
    write_session({"all"});  // not read again during the run
    auto w = shown_window();
    w->show_flagged_articles();
    QTest::keyClicks(w->filter_lineedit, "smith");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));

    click_cell(*w, 0, Col::Title);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    w->delete_selected_record();
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(w->filter_lineedit->text(), QStringLiteral("smith"));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{1}));
    QCOMPARE(status(*w), QStringLiteral("Filtered 1 of 2 articles."));

    // An empty field after a reload shows the whole base of the current view.
    w->filter_lineedit->clear();
    w->load_articles_from_db();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 1}));
    QCOMPARE(status(*w), QStringLiteral("Showing 2 articles."));
}

void TestMainWindow::double_click_opens_details_except_on_icon_cells()
{
    QList<Article> articles = library();
    articles[4].extra = {{"reference", "Zed, Z. (2018). Effects. Psych Science."}, {"summary", "Short."},
                         {"theories_frameworks", "   "}};
    seed(articles);
    auto w = shown_window();

    QStringList labels;
    QStringList values;
    bool modal = false;
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        modal = d->isModal() && d->parentWidget() == w.get();
        for (auto* l : d->findChildren<QLabel*>(QStringLiteral("leftLabel"))) labels << l->text();
        for (auto* l : d->findChildren<QLabel*>(QStringLiteral("valueText"))) values << l->text();
        testsupport::click_button(d, QStringLiteral("Close"));
    });
    double_click_cell(*w, 0, Col::Journal);
    QVERIFY(testsupport::wait_done(handle));
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QVERIFY(modal);
    QCOMPARE(labels, (QStringList{"Title:", "Reference:", "Summary:", "Theories / Frameworks:"}));
    QCOMPARE(values, (QStringList{"Effects of <i>p</i> < .05", "Zed, Z. (2018). Effects. Psych Science.", "Short.",
                                  "Not explicitly stated"}));
    QTRY_VERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());  // not kept once closed

    // Flag and PDF cells: the click acts, the double-click opens nothing.
    double_click_cell(*w, 1, Col::Flag);
    double_click_cell(*w, 1, Col::Pdf);
    QTest::qWait(50);
    QVERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No PDF Attached"));

    // Out of range rows are ignored.
    w->on_db_item_double_clicked(QModelIndex());
    QVERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());
}

void TestMainWindow::details_and_pdf_from_analysis_views()
{
    QTemporaryDir scratch;
    seed(library(), {3}, scratch.path());
    auto w = shown_window();
    QTest::keyClicks(w->filter_lineedit, "voice");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 2}));

    // An article hidden by the filter still opens.
    QString title;
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        title = d->findChildren<QLabel*>(QStringLiteral("valueText")).value(0)->text();
        testsupport::reject(d);
    });
    w->_open_article_details_from_matrix(4);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(title, QStringLiteral("Straße of Innovation"));

    w->_open_article_details_from_matrix(99);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Article not found"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("The selected article is no longer available in the current library."));

    // PDFs: the result of the store, shown nowhere; errors give false.
    QVERIFY(w->_open_pdf_from_matrix(3));
    QCOMPARE(opened_.size(), 1);
    QVERIFY(!w->_open_pdf_from_matrix(2));
    QVERIFY(!w->_open_pdf_from_matrix(99));
    QCOMPARE(dialogs::history().size(), 1);
    db_handler::dispose_db();
    QFile::remove(config::DB_PATH());
    QDir().mkpath(config::DB_PATH());  // the store cannot open its file any more
    QVERIFY(!w->_open_pdf_from_matrix(3));
}

void TestMainWindow::pdf_cell_click()
{
    QTemporaryDir scratch;
    seed(library(), {4}, scratch.path());
    auto w = shown_window();
    const QString before = status(*w);

    click_cell(*w, 0, Col::Pdf);  // article 5: none
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Information);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No PDF Attached"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("No PDF found for 'Effects of <i>p</i> < .05'."));
    QCOMPARE(dialogs::history().last().format, Qt::PlainText);
    QCOMPARE(status(*w), before);
    QVERIFY(opened_.isEmpty());

    click_cell(*w, 1, Col::Pdf);  // article 4
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(QFileInfo(opened_[0]).canonicalFilePath(),
             QFileInfo(QDir(config::STORAGE_DIR()).filePath(db_handler::get_review_by_id(4)->pdf_path)).canonicalFilePath());
    QCOMPARE(status(*w), QStringLiteral("Opened PDF for 'Straße of Innovation'."));

    // A viewer that cannot start leaves the status alone.
    system_open::_set_opener([](const QString&) { return false; });
    w->apply_filter(QString());
    click_cell(*w, 1, Col::Pdf);
    QCOMPARE(status(*w), QStringLiteral("Filtered 5 of 5 articles."));
    QCOMPARE(dialogs::history().size(), 1);
}

void TestMainWindow::copy_selected_text()
{
    seed(library());
    auto w = shown_window();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("stale"));
    w->copy_selected_text();
    QCOMPARE(clipboard->text(), QString());

    click_cell(*w, 4, Col::Year);  // article 1
    QTest::keyClick(w->table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("Trust in Remote Teams\nSmith, J.\n2019\nJournal of Management"));

    // While the filter field has the focus, the shortcut copies its own text instead.
    w->filter_lineedit->setText(QStringLiteral("xyz"));
    w->filter_lineedit->selectAll();
    w->filter_lineedit->setFocus();
    QTest::keyClick(w->filter_lineedit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("xyz"));
}

void TestMainWindow::session_state_restore_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("some_flagged");
    QTest::addColumn<QList<qint64>>("visible");
    QTest::addColumn<bool>("flagged_only");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("status");
    QTest::newRow("no file") << QStringList() << true << QList<qint64>{5, 4, 3, 2, 1} << false << ""
                             << "Showing 5 articles.";
    QTest::newRow("flagged, none flagged") << QStringList{"flagged_only"} << false << QList<qint64>{5, 4, 3, 2, 1}
                                           << false << "" << "Showing 5 articles.";
    QTest::newRow("flagged") << QStringList{"flagged_only", ""} << true << QList<qint64>{4, 2} << true << ""
                             << "Showing 2 articles.";
    QTest::newRow("filter") << QStringList{"all", "  voice "} << true << QList<qint64>{3, 2} << false << "voice"
                            << "Filtered 2 of 5 articles.";
    QTest::newRow("flagged and filter") << QStringList{"flagged_only", "innovation"} << true << QList<qint64>{4}
                                        << true << "innovation" << "Filtered 1 of 2 articles.";
    QTest::newRow("unknown view") << QStringList{"everything", "teams"} << true << QList<qint64>{1} << false
                                  << "teams" << "Filtered 1 of 5 articles.";
}

void TestMainWindow::session_state_restore()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, some_flagged);
    QFETCH(QList<qint64>, visible);
    QFETCH(bool, flagged_only);
    QFETCH(QString, field);
    QFETCH(QString, status);
    QList<Article> articles = library();
    articles[1].flagged = some_flagged;
    articles[3].flagged = some_flagged;
    seed(articles);
    if (!lines.isEmpty()) write_session(lines);

    LogCapture log;
    QuenmiraApp w;
    QCOMPARE(ids(w.visible_articles()), visible);
    QCOMPARE(w.last_view_flagged_only(), flagged_only);
    QCOMPARE(w.filter_lineedit->text(), field);
    QCOMPARE(::status(w), status);
    QCOMPARE(w.table->model()->rowCount(), visible.size());
    // One fill only: the filter is put in the field without re-filtering through it.
    const QStringList info = log.lines("INFO");
    const auto fills = std::count_if(info.cbegin(), info.cend(), [](const QString& l) {
        return l.startsWith("Filtered populate: ") || l.startsWith("Table populated with ");
    });
    QCOMPARE(fills, 1);
    if (field.isEmpty()) {
        static const QRegularExpression line(
            QStringLiteral("^Table populated with \\d+ rows in \\d+ ms \\(load_articles_from_db\\)$"));
        QVERIFY2(std::any_of(info.cbegin(), info.cend(), [](const QString& l) { return line.match(l).hasMatch(); }),
                 qPrintable(info.join('\n')));
    }
}

void TestMainWindow::close_writes_session_state()
{
    QList<Article> articles = library();
    articles[0].flagged = true;
    seed(articles);
    {
        auto w = shown_window();
        w->show_flagged_articles();
        w->filter_lineedit->setText(QStringLiteral("  remote   teams  "));
        QVERIFY(w->close());
    }
    QCOMPARE(read_file(session_state::_target_path()), QStringLiteral("flagged_only\nremote   teams\n"));

    // The next start comes back to it.
    QuenmiraApp again;
    QVERIFY(again.last_view_flagged_only());
    QCOMPARE(again.filter_lineedit->text(), QStringLiteral("remote   teams"));
    QCOMPARE(ids(again.visible_articles()), (QList<qint64>{1}));

    // A session file that cannot be written is logged; the window closes all the same.
    const QString dir = config::APP_DATA_DIR();
    db_handler::dispose_db();
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QFile(dir).open(QIODevice::WriteOnly));  // a file where the data folder should be
    LogCapture log;
    again.show();
    QVERIFY(again.close());
    QVERIFY(!again.isVisible());
    QVERIFY(log.contains("ERROR", "Error saving session state"));
    QVERIFY(QFile::remove(dir));
    QVERIFY(QDir().mkpath(dir));
}

void TestMainWindow::empty_library()
{
    write_session({"flagged_only", "anything"});
    QuenmiraApp w;
    QCOMPARE(w.table->model()->rowCount(), 0);
    QCOMPARE(status(w), QStringLiteral("No articles in the database."));
    QVERIFY(!w.last_view_flagged_only());
    QVERIFY(w._get_visible_articles_for_matrix().isEmpty());
}

void TestMainWindow::startup_key_check_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("asks");
    QTest::newRow("main") << "Quenmira_OpenAI" << "openai_api_key" << "sk-1" << false;
    QTest::newRow("main, short account") << "Quenmira_OpenAI" << "api_key" << "sk-1" << false;
    QTest::newRow("account service") << "api_key@Quenmira_OpenAI" << "api_key" << "sk-1" << false;
    QTest::newRow("legacy only") << "Dorvintale_OpenAI" << "openai_api_key" << "sk-1" << true;
    QTest::newRow("blank") << "Quenmira_OpenAI" << "openai_api_key" << "   " << true;
    QTest::newRow("environment only") << "" << "" << "" << true;
}

void TestMainWindow::startup_key_check()
{
    QFETCH(QString, service);
    QFETCH(QString, account);
    QFETCH(QString, key);
    QFETCH(bool, asks);
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    if (!service.isEmpty()) set_key(service, account, key);
    qputenv("OPENAI_API_KEY", "sk-from-env");  // never consulted here
    QuenmiraApp w;
    w._check_openai_key_after_startup();
    qunsetenv("OPENAI_API_KEY");
    QCOMPARE(dialogs::history().size(), asks ? 1 : 0);
    if (!asks) return;
    const dialogs::Shown box = dialogs::history()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("OpenAI API Key Required"));
    QCOMPARE(box.text, QStringLiteral("Please provide your OpenAI API key.\n\n"
                                      "Quenmira requires a valid OpenAI API key to analyse articles.\n\n"
                                      "If you do not have one, create an account and generate an API key."));
    QCOMPARE(box.buttons, (QStringList{"Open Settings", "Open OpenAI Login", "Close"}));
}

void TestMainWindow::startup_key_check_runs_once_and_buttons()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    QuenmiraApp w;
    QVERIFY(!w._key_check_scheduled());
    QTest::qWait(400);
    QVERIFY(dialogs::history().isEmpty());  // nothing before the first show

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open OpenAI Login")));
    w.show();
    QVERIFY(w._key_check_scheduled());
    QTRY_COMPARE(dialogs::history().size(), 1);
    QCOMPARE(urls_.urls, (QList<QUrl>{main_window::_openai_login_url()}));

    w.hide();
    w.show();
    QTest::qWait(400);
    QCOMPARE(dialogs::history().size(), 1);

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Close")));
    w._check_openai_key_after_startup();
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open Settings")));
    auto settings_closed = testsupport::reject_next_modal(QStringLiteral("Settings"));
    w._check_openai_key_after_startup();
    QVERIFY(settings_closed->acted);  // "Open Settings" opened the settings dialog
    QCOMPARE(dialogs::history().size(), 3);
    QCOMPARE(urls_.urls.size(), 1);
    QCOMPARE(dialogs::pending_answers(), 0);
}

void TestMainWindow::startup_key_check_store_failure_reaches_last_resort_handler()
{
    auto failing = std::make_unique<credential_store::MemoryBackend>();
    failing->fail_with = QStringLiteral("The keyring is locked");
    credential_store::set_backend(std::move(failing));
    LogCapture log;
    auto w = shown_window();
    QTRY_VERIFY(log.contains("ERROR", "Uncaught exception"));
    QVERIFY(log.records().last().message.contains("The keyring is locked"));
    QVERIFY(dialogs::history().isEmpty());
    QVERIFY(w->isVisible());
}

void TestMainWindow::api_key_invalid_dialog()
{
    QuenmiraApp w;
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open Settings")));
    auto settings_closed = testsupport::reject_next_modal(QStringLiteral("Settings"));
    QVERIFY(w._show_api_key_invalid_dialog());
    QVERIFY(settings_closed->acted);
    const dialogs::Shown box = dialogs::history()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("OpenAI API key required"));
    QCOMPARE(box.text, QStringLiteral("Your OpenAI API key is missing or invalid.\n"
                                      "Please open Settings and save a valid API key before analysing articles."));
    QCOMPARE(box.buttons, (QStringList{"Open Settings", "Cancel"}));

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Cancel")));
    QVERIFY(!w._show_api_key_invalid_dialog());
    dialogs::set_next_answer(dialogs::Answer::cancel());
    QVERIFY(!w._show_api_key_invalid_dialog());
}

void TestMainWindow::settings_model_applied()
{
    QuenmiraApp w;
    w._apply_settings_model(QStringLiteral(" gpt-5.2-chat-latest "));
    QCOMPARE(w.current_gpt_model(), QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).value("gpt_model").toString(),
             QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Settings Updated"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Model set to: gpt-5.2-chat-latest"));
    // A child window finds the model by walking up its parents.
    QWidget child(&w);
    QWidget* up = &child;
    while (up && !up->property("current_gpt_model").isValid()) up = up->parentWidget();
    QCOMPARE(up, &w);
}

void TestMainWindow::grab_window_and_details()
{
    static const char* words[] = {"trust", "remote", "teams", "leadership", "voice", "climate", "safety",
                                  "innovation", "performance", "employees", "firms", "outcomes"};
    QList<Article> articles;
    for (int i = 0; i < 50; ++i) {
        Article a;
        a.title = QStringLiteral("%1 and %2 in %3 organisations: a study of %4 (%5)")
                      .arg(QString::fromLatin1(words[i % 12]), QString::fromLatin1(words[(i * 5 + 3) % 12]),
                           QString::fromLatin1(words[(i * 7 + 1) % 12]), QString::fromLatin1(words[(i * 3 + 2) % 12]))
                      .arg(i + 1);
        a.authors = QStringLiteral("Author%1, A. (University %2), Second, B.").arg(i + 1).arg(i % 4);
        a.year = i % 9 == 0 ? QString() : QString::number(1995 + i % 28);
        a.journal = QStringLiteral("Journal of %1 Studies").arg(QString::fromLatin1(words[(i * 11) % 12]));
        a.flagged = i % 6 == 0;
        a.extra = {{"reference", a.authors + QStringLiteral(" (") + a.year + QStringLiteral("). ") + a.title + u'.'},
                   {"summary", QStringLiteral("This study examines how %1 shapes %2 across a panel of firms, "
                                              "combining survey data with archival records over five years.")
                                   .arg(QString::fromLatin1(words[i % 12]), QString::fromLatin1(words[(i + 4) % 12]))},
                   {"identified_research_gaps", "Few longitudinal designs; little attention to context."},
                   {"research_problem", "How and when does the effect hold?"},
                   {"theories_frameworks", "Social exchange theory"},
                   {"key_constructs_concepts", "Trust; voice; psychological safety"},
                   {"methodology", "Three-wave survey of 412 employees; multilevel models."},
                   {"key_findings", "The effect is positive and stronger in small teams."}};
        articles << a;
    }
    QTemporaryDir scratch;
    QList<int> with_pdf;
    for (int i = 1; i <= 50; i += 3) with_pdf << i;
    seed(articles, with_pdf, scratch.path());

    auto w = shown_window();
    w->showNormal();
    w->resize(1280, 800);
    QTest::qWait(50);
    click_cell(*w, 2, Col::Title);
    QCOMPARE(w->table->model()->rowCount(), 50);
    const QString dir = testsupport::scratch_root();
    QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("main_window_50.png"))));

    // The icons sit in the middle of their cells.
    const QRect flag = w->table->visualRect(cell(*w, 0, Col::Flag));
    const QImage row = w->table->viewport()->grab(flag).toImage();
    QRect drawn;
    const QColor background = row.pixelColor(0, 0);
    for (int x = 0; x < row.width(); ++x)
        for (int y = 0; y < row.height(); ++y)
            if (row.pixelColor(x, y) != background) drawn |= QRect(x, y, 1, 1);
    QVERIFY(!drawn.isEmpty());
    const QPoint off = drawn.center() - QRect(QPoint(0, 0), row.size()).center();
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2,
             qPrintable(QStringLiteral("icon at %1,%2 %3x%4 in %5x%6")
                            .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())
                            .arg(row.width()).arg(row.height())));

    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        d->grab().save(QDir(dir).filePath(QStringLiteral("details_dialog.png")));
        testsupport::click_button(d, QStringLiteral("Close"));
    });
    double_click_cell(*w, 0, Col::Title);
    QVERIFY(testsupport::wait_done(handle));
    QVERIFY2(handle->acted, qPrintable(handle->error));
}

int main(int argc, char** argv)
{
    // The program's own application object: errors escaping a slot reach its last-resort handler.
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    QStandardPaths::setTestModeEnabled(true);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
