#include "ui/main_window.h"

#include "config.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/overlay_helper.h"
#include "modules/session_state.h"
#include "modules/text_util.h"
#include "ui/article_details_dialog.h"
#include "ui/article_import.h"
#include "ui/features.h"
#include "ui/dialogs.h"
#include "ui/disclaimer_dialog.h"
#include "ui/help_menu.h"
#include "ui/settings_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QRegularExpression>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QPalette>
#include <QtGui/QShowEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// GCC and Clang on x86-64 build an AVX2 variant of the paired scan, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUENMIRA_AVX2_SEARCH 1
#include <immintrin.h>
#endif

namespace main_window {

namespace {

const QString TITLE_PREFIX = QStringLiteral("Title: ");

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines, the way a plain tool tip shows it.
QString plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

QString strip_parentheses(const QString& text)
{
    if (text.isNull()) return QStringLiteral("");
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    if (!text.contains(u'(')) return text.trimmed();
    return QString(text).remove(parenthesised).trimmed();
}

QIcon safe_icon(const QString& filename)
{
    const QString path = QDir(config::ASSETS_FOLDER()).filePath(filename);
    if (QFileInfo::exists(path)) return QIcon(path);
    return QIcon::fromTheme(QStringLiteral("document"));
}

void CenterIconDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
}

void CenterIconDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style lays a text-less cell out as icon-then-text and so pins the icon to one side;
    // the cell is drawn without it and the icon then put in the middle.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QIcon icon = opt.icon;
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (icon.isNull()) return;
    const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : (opt.state & QStyle::State_Selected) ? QIcon::Selected
                                                                    : QIcon::Normal;
    const QRect box = QStyle::alignedRect(opt.direction, opt.decorationAlignment, opt.decorationSize, opt.rect);
    icon.paint(painter, box, opt.decorationAlignment, mode, QIcon::Off);
}

QString _normalise_search_text(const QString& text)
{
    if (text.isNull()) return QStringLiteral("");
    // simplified(): trimmed, and every run of whitespace becomes one space.
    return text.toLower().simplified();
}

QString _build_article_search_blob(const JournalReview& article)
{
    QString out;
    for (const QString& key : REVIEW_FIELD_KEYS) {
        const QString part = _normalise_search_text(article.field(key));
        if (part.isEmpty()) continue;
        if (!out.isEmpty()) out += u' ';
        out += part;
    }
    return out;
}

void _TextSearch::clear()
{
    counts_.fill(0);
    total_ = 0;
}

void _TextSearch::count(const QByteArray& text)
{
    for (const char c : text) ++counts_[uchar(c)];
    total_ += quint64(text.size());
}

namespace {

// The places from `from` to `last` where the query could start and whose bytes at offsets a and
// b match, each then compared in full.
bool paired_tail(const char* s, qsizetype from, qsizetype last, const char* q, qsizetype k, qsizetype a, qsizetype b)
{
    for (qsizetype i = from; i <= last; ++i)
        if (s[i + a] == q[a] && s[i + b] == q[b] && std::memcmp(s + i, q, size_t(k)) == 0) return true;
    return false;
}

#if defined(__SSE2__)
bool paired_sse2(const char* s, qsizetype last, const char* q, qsizetype k, qsizetype a, qsizetype b)
{
    const __m128i want_a = _mm_set1_epi8(q[a]);
    const __m128i want_b = _mm_set1_epi8(q[b]);
    qsizetype i = 0;
    for (; i + 15 <= last; i += 16) {
        const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + a));
        const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + b));
        unsigned both = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
        for (; both; both &= both - 1)
            if (std::memcmp(s + i + std::countr_zero(both), q, size_t(k)) == 0) return true;
    }
    return paired_tail(s, i, last, q, k, a, b);
}
#endif

#if defined(QUENMIRA_AVX2_SEARCH)
__attribute__((target("avx2"))) bool paired_avx2(const char* s, qsizetype last, const char* q, qsizetype k,
                                                  qsizetype a, qsizetype b)
{
    const __m256i want_a = _mm256_set1_epi8(q[a]);
    const __m256i want_b = _mm256_set1_epi8(q[b]);
    qsizetype i = 0;
    for (; i + 31 <= last; i += 32) {
        const __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + a));
        const __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + b));
        unsigned both = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
        for (; both; both &= both - 1)
            if (std::memcmp(s + i + std::countr_zero(both), q, size_t(k)) == 0) return true;
    }
    return paired_tail(s, i, last, q, k, a, b);
}
#endif

}  // namespace

int _TextSearch::widest_lanes()
{
#if defined(QUENMIRA_AVX2_SEARCH)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return 32;
#endif
#if defined(__SSE2__)
    return 16;
#else
    return 1;
#endif
}

_TextSearch::Needle _TextSearch::prepare(const QByteArray& query) const
{
    Needle n;
    n.text = query;
    if (query.size() < 2) return n;
    const auto rarer = [this, &query](qsizetype a, qsizetype b) {
        return counts_[uchar(query[a])] < counts_[uchar(query[b])];
    };
    n.rare = 0;
    for (qsizetype i = 1; i < query.size(); ++i)
        if (rarer(i, n.rare)) n.rare = i;
    n.second = n.rare == 0 ? 1 : 0;
    for (qsizetype i = 0; i < query.size(); ++i)
        if (i != n.rare && rarer(i, n.second)) n.second = i;
    // memchr runs at several times the speed of the paired test, but each hit costs a call and a
    // compare: below about one byte in 64 the hits are cheaper (measured on x86-64).
    const quint64 rare_count = counts_[uchar(query[n.rare])];
    if (total_ > 0 && rare_count * 64 > total_) n.lanes = widest_lanes();
    return n;
}

bool _TextSearch::contains(const QByteArray& text, const Needle& needle)
{
    const qsizetype k = needle.text.size();
    const qsizetype len = text.size();
    if (k == 0) return true;
    if (k > len) return false;
    const char* s = text.constData();
    const char* q = needle.text.constData();
    if (k == 1) return std::memchr(s, q[0], size_t(len)) != nullptr;
    const qsizetype last = len - k;  // the last place the query can start
    const qsizetype a = needle.rare;
    const qsizetype b = needle.second;
    switch (needle.lanes) {
#if defined(QUENMIRA_AVX2_SEARCH)
    case 32: return paired_avx2(s, last, q, k, a, b);
#endif
#if defined(__SSE2__)
    case 16: return paired_sse2(s, last, q, k, a, b);
#endif
    case 1: return paired_tail(s, 0, last, q, k, a, b);
    default: break;
    }
    const char* p = s + a;
    const char* end = s + last + a + 1;  // one past the last place the rare byte can be
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, q[a], size_t(end - p)));
        if (!p) return false;
        if (std::memcmp(p - a, q, size_t(k)) == 0) return true;
        ++p;
    }
    return false;
}

const QList<Link>& _tools_links()
{
    static const QList<Link> links = {
        {QStringLiteral("ABDC Journal Quality List (Official)"),
         QUrl(QStringLiteral("https://abdc.edu.au/abdc-journal-quality-list/"))},
        {QStringLiteral("SCIMAGO"), QUrl(QStringLiteral("https://www.scimagojr.com/"))},
        {QStringLiteral("CrossRef"), QUrl(QStringLiteral("https://www.crossref.org/"))},
        {QStringLiteral("Scopus"), QUrl(QStringLiteral("https://www.scopus.com/"))},
        {QStringLiteral("Web of Science"), QUrl(QStringLiteral("https://www.webofscience.com/"))},
        {QStringLiteral("ZoteroBib"), QUrl(QStringLiteral("https://zbib.org/"))},
    };
    return links;
}

QUrl _openai_login_url()
{
    return QUrl(QStringLiteral("https://platform.openai.com/login"));
}

// ---- LibraryTableModel --------------------------------------------------------------------

LibraryTableModel::LibraryTableModel(const LibraryLists* lists, QObject* parent)
    : QAbstractTableModel(parent)
    , lists_(lists)
    , green_flag_(safe_icon(QStringLiteral("green_flag.png")))
    , white_flag_(safe_icon(QStringLiteral("white_flag.png")))
    , pdf_active_(safe_icon(QStringLiteral("pdf_active.png")))
    , pdf_grey_(safe_icon(QStringLiteral("pdf_grey.png")))
{
}

bool LibraryTableModel::has_pdf(const JournalReview& article)
{
    return !article.pdf_path.isEmpty() || !article.pdf_data.isEmpty();
}

const JournalReview* LibraryTableModel::record(int row) const
{
    if (row < 0 || row >= rows_ || row >= lists_->visible.size()) return nullptr;
    const qsizetype at = lists_->visible[row];
    if (at < 0 || at >= lists_->all.size()) return nullptr;
    return &lists_->all[at];
}

int LibraryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int LibraryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const
{
    const JournalReview* r = record(index.row());
    if (!r) return {};
    const auto text_cell = [role](const QString& prefix, const QString& value) -> QVariant {
        if (role == Qt::DisplayRole) return value.isNull() ? QStringLiteral("") : value;
        if (role == Qt::ToolTipRole) return plain_tip(prefix + value);
        return {};
    };
    switch (index.column()) {
    case Title:
        return text_cell(TITLE_PREFIX, r->title);
    case Authors:
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        return text_cell(QStringLiteral("Authors: "), strip_parentheses(r->authors));
    case Year:
        return text_cell(QStringLiteral("Year: "), r->year);
    case Journal:
        return text_cell(QStringLiteral("Journal: "), r->journal);
    case Flag:
        if (role == Qt::DecorationRole) return r->flagged ? green_flag_ : white_flag_;
        if (role == Qt::ToolTipRole)
            return r->flagged ? QStringLiteral("Remove review flag") : QStringLiteral("Flag for review");
        return {};
    case Pdf:
        if (role == Qt::DecorationRole) return has_pdf(*r) ? pdf_active_ : pdf_grey_;
        if (role == Qt::ToolTipRole)
            return has_pdf(*r) ? QStringLiteral("PDF attached - click to open") : QStringLiteral("No PDF attached");
        return {};
    default:
        return {};
    }
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        static const QStringList labels = {QStringLiteral("Title"),   QStringLiteral("Authors"),
                                           QStringLiteral("Year"),    QStringLiteral("Journal"),
                                           QStringLiteral("Flag"),    QStringLiteral("PDF")};
        return labels.value(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags LibraryTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The flag and PDF cells react to clicks but are never part of a selected row.
    if (index.column() == Flag || index.column() == Pdf) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void LibraryTableModel::refill()
{
    const int wanted = int(lists_->visible.size());
    if (wanted < rows_) {
        beginRemoveRows(QModelIndex(), wanted, rows_ - 1);
        rows_ = wanted;
        endRemoveRows();
    } else if (wanted > rows_) {
        beginInsertRows(QModelIndex(), rows_, wanted - 1);
        rows_ = wanted;
        endInsertRows();
    }
    if (rows_ > 0) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, ColumnCount - 1));
}

void LibraryTableModel::flag_changed(int row)
{
    if (row < 0 || row >= rows_) return;
    const QModelIndex cell = index(row, Flag);
    Q_EMIT dataChanged(cell, cell, {Qt::DecorationRole, Qt::ToolTipRole});
}

}  // namespace main_window

using main_window::LibraryTableModel;

namespace {

const QString KEY_GPT_MODEL = QStringLiteral("gpt_model");
const QString KEY_OVERLAY_MODE = QStringLiteral("overlay_mode");

const QString WINDOW_STYLE = QStringLiteral(
    "QScrollBar:vertical { width: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar:horizontal { height: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar::handle:vertical { background: orange; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::handle:horizontal { background: orange; min-width: 20px; border-radius: 3px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: darkorange; }"
    "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; width: 0px; height: 0px; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

const QString TABLE_STYLE = QStringLiteral(
    "QTableView::item:selected { background-color: #FFFFF0; color: black; }"
    "QToolTip { background-color: #f0f0f0; color: rgb(255, 102, 0); border: 1px solid #cccccc; }"
    "QHeaderView::section { background-color: #ADD8E6; color: black; font-weight: bold;"
    " border: 1px solid #C0C0C0; }");

// Shows the wait cursor for as long as it lives.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Suspends repainting of a widget for as long as it lives.
struct UpdatesSuspended {
    explicit UpdatesSuspended(QWidget* w) : widget(w) { widget->setUpdatesEnabled(false); }
    ~UpdatesSuspended() { widget->setUpdatesEnabled(true); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;
    QWidget* widget;
};

double elapsed_ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

QVariant field_value(const QString& value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

}  // namespace

// ---- QuenmiraApp: construction ------------------------------------------------------------

QuenmiraApp::QuenmiraApp()
{
    setWindowTitle(QStringLiteral("Quenmira - your literature review assistant"));
    setWindowState(windowState() | Qt::WindowMaximized);
    if (QFileInfo(config::ICON_FILE()).isFile()) setWindowIcon(QIcon(config::ICON_FILE()));

    settings_ = std::make_unique<QSettings>(config::SETTINGS_ORG, config::SETTINGS_APP);

    current_gpt_model_ = settings_->value(KEY_GPT_MODEL, main_window::DEFAULT_MODEL).toString();
    if (!main_window::ALLOWED_MODELS.contains(current_gpt_model_)) {
        current_gpt_model_ = main_window::DEFAULT_MODEL;
        settings_->setValue(KEY_GPT_MODEL, current_gpt_model_);
        settings_->sync();
    }

    setStyleSheet(WINDOW_STYLE);
    _build_menus();
    _build_toolbar();
    _build_table();
    features::install_all(*this);

    const UpdatesSuspended suspended(this);
    load_articles_from_db();
}

QuenmiraApp::~QuenmiraApp()
{
    // The table and its model read the lists, which die before the base class deletes children.
    delete centralWidget();
    delete model_;
}

QMenuBar* QuenmiraApp::menu_bar()
{
    return menuBar();
}

QAction* QuenmiraApp::_add_top_level_action(const QString& text, QAction* before)
{
    QMenuBar* bar = menuBar();
    if (config::IS_MAC) {
        // A native macOS menu bar does not reliably show bare actions: one menu per action.
        auto* menu = new QMenu(text, bar);
        bar->insertMenu(before, menu);
        return menu->addAction(text);
    }
    auto* action = new QAction(text, bar);
    bar->insertAction(before, action);
    return action;
}

void QuenmiraApp::_build_menus()
{
    QMenuBar* bar = menuBar();

    file_menu_ = bar->addMenu(QStringLiteral("File"));
    delete_action_ = file_menu_->addAction(QStringLiteral("Delete Record"));
    delete_action_->setShortcut(QKeySequence::Delete);
    connect(delete_action_, &QAction::triggered, this, &QuenmiraApp::delete_selected_record);
    connect(file_menu_->addAction(QStringLiteral("Replace PDF")), &QAction::triggered, this,
            &QuenmiraApp::replace_pdf_for_selected_record);
    // "Add Custom Link" belongs here, before "Settings".
    settings_action_ = file_menu_->addAction(QStringLiteral("Settings"));
    connect(settings_action_, &QAction::triggered, this, &QuenmiraApp::open_settings_dialog);
    close_action_ = file_menu_->addAction(QStringLiteral("Close"));
    connect(close_action_, &QAction::triggered, this, &QWidget::close);

    reading_list_menu_ = bar->addMenu(QStringLiteral("Reading List"));
    // "Notes Manager" stands between "Review Article" and "Reading List".
    review_action = _add_top_level_action(QStringLiteral("Review Article"), reading_list_menu_->menuAction());
    connect(review_action, &QAction::triggered, this, &QuenmiraApp::upload_new_pdf_with_ai);
    connect(reading_list_menu_->addAction(QStringLiteral("View Flagged")), &QAction::triggered, this,
            &QuenmiraApp::show_flagged_articles);
    connect(reading_list_menu_->addAction(QStringLiteral("Remove Selected Flag")), &QAction::triggered, this,
            &QuenmiraApp::remove_selected_flag);
    connect(reading_list_menu_->addAction(QStringLiteral("Clear All Flags")), &QAction::triggered, this,
            &QuenmiraApp::unflag_all_articles);

    // "My Searches", "Recommend Citation(s)", "Synthesis Matrix", "Paraphrase" and "Resources"
    // stand here, before Tools.
    tools_menu_ = bar->addMenu(QStringLiteral("Tools"));
    tools_menu_->setToolTipsVisible(true);
    // "Synthesis Matrix…" opens this menu, above the links.
    for (const main_window::Link& link : main_window::_tools_links()) {
        const QUrl url = link.url;
        connect(tools_menu_->addAction(link.text), &QAction::triggered, this, [url]() { QDesktopServices::openUrl(url); });
    }
    QAction* endnote = tools_menu_->addAction(QStringLiteral("Export for EndNote (Coming soon)"));
    endnote->setEnabled(false);
    endnote->setToolTip(QStringLiteral("This feature will be available in a future update."));
    // "Artificial Intelligence Declaration…" closes this menu.

    help_menu_ = help_menu::create_help_menu(bar, this);

    // Shortcuts that work while no menu is open.
    addAction(delete_action_);
    copy_action_ = new QAction(QStringLiteral("Copy"), this);
    copy_action_->setShortcut(QKeySequence::Copy);
    connect(copy_action_, &QAction::triggered, this, &QuenmiraApp::copy_selected_text);
    addAction(copy_action_);
}

void QuenmiraApp::_build_toolbar()
{
    filter_toolbar_ = new QToolBar(QStringLiteral("Filter Toolbar"), this);
    filter_toolbar_->setObjectName(QStringLiteral("filterToolbar"));
    filter_toolbar_->setMovable(false);
    addToolBar(Qt::TopToolBarArea, filter_toolbar_);

    auto* label = new QLabel(QStringLiteral("Filter: "), filter_toolbar_);
    filter_toolbar_->addWidget(label);

    filter_lineedit = new QLineEdit(filter_toolbar_);
    filter_lineedit->setPlaceholderText(QStringLiteral("Type to filter..."));
    filter_toolbar_->addWidget(filter_lineedit);
    connect(filter_lineedit, &QLineEdit::textChanged, this, [this](const QString& text) { apply_filter(text); });

    clear_filter_button_ = new QPushButton(QStringLiteral("Clear Filter"), filter_toolbar_);
    clear_filter_button_->setToolTip(QStringLiteral("Click to clear the current filter"));
    filter_toolbar_->addWidget(clear_filter_button_);
    connect(clear_filter_button_, &QPushButton::clicked, this, [this]() { filter_lineedit->setText(QStringLiteral("")); });
    // "Save Filter" follows the clear button.
}

void QuenmiraApp::_build_table()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    table = new QTableView(central);
    model_ = new LibraryTableModel(&lists_, this);
    table->setModel(model_);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);  // the window sorts its own lists
    table->setAlternatingRowColors(true);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
    palette.setColor(QPalette::AlternateBase, QColor(QStringLiteral("#F0F0F0")));
    table->setPalette(palette);
    table->setStyleSheet(TABLE_STYLE);

    auto* icons = new main_window::CenterIconDelegate(table);
    table->setItemDelegateForColumn(LibraryTableModel::Flag, icons);
    table->setItemDelegateForColumn(LibraryTableModel::Pdf, icons);

    QHeaderView* header = table->horizontalHeader();
    header->setSortIndicatorShown(false);
    // Columns that fit their contents measure the rows in view and 100 around them, not 1,000:
    // a refill must stay within a frame.
    header->setResizeContentsPrecision(100);
    header->setSectionResizeMode(LibraryTableModel::Title, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Authors, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Year, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LibraryTableModel::Journal, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Flag, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LibraryTableModel::Pdf, QHeaderView::ResizeToContents);

    connect(table, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { handle_table_click(index.row(), index.column()); });
    connect(table, &QAbstractItemView::doubleClicked, this, &QuenmiraApp::on_db_item_double_clicked);
    connect(header, &QHeaderView::sectionClicked, this, &QuenmiraApp::handle_header_click);

    status_label = new QLabel(QStringLiteral("Status: Ready"), central);
    status_label->setTextFormat(Qt::PlainText);  // statuses quote record titles

    layout->addWidget(table);
    layout->addWidget(status_label);
    setCentralWidget(central);
}

// ---- settings, overlay, key check ---------------------------------------------------------

QString QuenmiraApp::_get_overlay_mode() const
{
    const QString mode = settings_->value(KEY_OVERLAY_MODE, QStringLiteral("dim")).toString().toLower();
    return mode == u"blur" ? QStringLiteral("blur") : QStringLiteral("dim");
}

void QuenmiraApp::_apply_settings_model(const QString& model)
{
    current_gpt_model_ = model.trimmed();
    settings_->setValue(KEY_GPT_MODEL, current_gpt_model_);
    settings_->sync();
    dialogs::information(this, QStringLiteral("Settings Updated"), QStringLiteral("Model set to: ") + current_gpt_model_);
}

void QuenmiraApp::open_settings_dialog()
{
    if (config::IS_MAC) {
        // Shown attached and non-modal: the outcome arrives with the accepted signal.
        auto* dialog = new SettingsDialog(this, current_gpt_model_);
        connect(dialog, &QDialog::accepted, this, [this, dialog]() { _apply_settings_model(dialog->get_selected_model()); });
        overlay_helper::show_dialog_with_overlay(this, dialog, _get_overlay_mode());
        return;
    }
    SettingsDialog dialog(this, current_gpt_model_);
    if (overlay_helper::show_dialog_with_overlay(this, &dialog, _get_overlay_mode()) == QDialog::Accepted)
        _apply_settings_model(dialog.get_selected_model());
}

void QuenmiraApp::show_disclaimer()
{
    DisclaimerDialog dialog(this);
    dialog.exec();
}

bool QuenmiraApp::_show_api_key_invalid_dialog()
{
    const int chosen = dialogs::message(
        this, QMessageBox::Warning, QStringLiteral("OpenAI API key required"),
        QStringLiteral("Your OpenAI API key is missing or invalid.\n"
                       "Please open Settings and save a valid API key before analysing articles."),
        {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}});
    if (chosen != 0) return false;
    open_settings_dialog();
    return true;
}

void QuenmiraApp::_check_openai_key_after_startup()
{
    static const QList<QPair<QString, QString>> entries = {
        {QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key")},
        {QStringLiteral("Quenmira_OpenAI"), QStringLiteral("api_key")},
        {QStringLiteral("api_key@Quenmira_OpenAI"), QStringLiteral("api_key")},
    };
    // A store that cannot be read ends the check here; the error goes on to the last-resort handler.
    for (const auto& [service, account] : entries) {
        const std::optional<QString> value = credential_store::read(service, account);
        if (value && !value->trimmed().isEmpty()) return;
    }
    const int chosen = dialogs::message(
        this, QMessageBox::Warning, QStringLiteral("OpenAI API Key Required"),
        QStringLiteral("Please provide your OpenAI API key.\n\n"
                       "Quenmira requires a valid OpenAI API key to analyse articles.\n\n"
                       "If you do not have one, create an account and generate an API key."),
        {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole},
         {QStringLiteral("Open OpenAI Login"), QMessageBox::ActionRole},
         {QStringLiteral("Close"), QMessageBox::RejectRole}});
    if (chosen == 0)
        open_settings_dialog();
    else if (chosen == 1)
        QDesktopServices::openUrl(main_window::_openai_login_url());
}

void QuenmiraApp::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (key_check_scheduled_) return;
    key_check_scheduled_ = true;
    QTimer::singleShot(300, this, &QuenmiraApp::_check_openai_key_after_startup);
}

void QuenmiraApp::closeEvent(QCloseEvent* event)
{
    try {
        session_state::write_session_state(
            {last_view_flagged_only_ ? QStringLiteral("flagged_only") : QStringLiteral("all"),
             filter_lineedit->text().trimmed()});
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error saving session state"), e);
    }
    QMainWindow::closeEvent(event);
}

// ---- lists and table ----------------------------------------------------------------------

void QuenmiraApp::_set_status(const QString& text)
{
    status_label->setText(text);
}

QList<JournalReview> QuenmiraApp::visible_articles() const
{
    QList<JournalReview> out;
    out.reserve(lists_.visible.size());
    for (const qsizetype at : lists_.visible) out.append(lists_.all[at]);
    return out;
}

QList<JournalReview> QuenmiraApp::_get_visible_articles_for_matrix() const
{
    return visible_articles();
}

bool QuenmiraApp::_any_flagged() const
{
    return std::any_of(lists_.all.cbegin(), lists_.all.cend(), [](const JournalReview& r) { return r.flagged; });
}

QByteArray QuenmiraApp::_search_text(qsizetype at) const
{
    if (at < qsizetype(search_cache_.size()) && !search_cache_[size_t(at)].isEmpty()) return search_cache_[size_t(at)];
    return main_window::_build_article_search_blob(lists_.all[at]).toUtf8();
}

QList<qsizetype> QuenmiraApp::_matching(const QString& text) const
{
    const QByteArray query = main_window::_normalise_search_text(text).toUtf8();
    const main_window::_TextSearch::Needle needle = text_search_.prepare(query);
    QList<qsizetype> out;
    out.reserve(lists_.all.size());
    for (qsizetype i = 0; i < lists_.all.size(); ++i) {
        if (last_view_flagged_only_ && !lists_.all[i].flagged) continue;
        if (query.isEmpty()) {
            out.append(i);
            continue;
        }
        const QByteArray* cached = i < qsizetype(search_cache_.size()) ? &search_cache_[size_t(i)] : nullptr;
        const bool hit = cached && !cached->isEmpty() ? main_window::_TextSearch::contains(*cached, needle)
                                                       : main_window::_TextSearch::contains(_search_text(i), needle);
        if (hit) out.append(i);
    }
    return out;
}

void QuenmiraApp::populate_table()
{
    const UpdatesSuspended suspended(table);
    model_->refill();
}

void QuenmiraApp::_fill_table_with_wait_cursor()
{
    const WaitCursor wait;
    populate_table();
}

void QuenmiraApp::load_articles_from_db()
{
    QList<JournalReview> records = db_handler::get_all_reviews();  // a store error leaves everything as it was
    const bool first_load = !session_restored_;
    session_restored_ = true;

    if (records.isEmpty()) {
        lists_.all.clear();
        lists_.visible.clear();
        search_cache_.clear();
        text_search_.clear();
        last_view_flagged_only_ = false;
        populate_table();
        _set_status(QStringLiteral("No articles in the database."));
        return;
    }

    std::stable_sort(records.begin(), records.end(),
                     [](const JournalReview& a, const JournalReview& b) { return a.id > b.id; });
    lists_.all = std::move(records);
    lists_.visible.resize(lists_.all.size());
    std::iota(lists_.visible.begin(), lists_.visible.end(), qsizetype(0));
    search_cache_.assign(size_t(lists_.all.size()), QByteArray());
    text_search_.clear();
    for (qsizetype i = 0; i < lists_.all.size(); ++i) {
        if (lists_.all[i].id <= 0) continue;
        QByteArray text = main_window::_build_article_search_blob(lists_.all[i]).toUtf8();
        text.squeeze();  // the conversion reserves for the worst case, three bytes a character
        if (i % 16 == 0) text_search_.count(text);
        search_cache_[size_t(i)] = std::move(text);
    }
    const bool was_flagged_only = last_view_flagged_only_;
    last_view_flagged_only_ = false;

    // At start-up the view and filter of the last close come back; a reload during the run keeps
    // the view and filter the user has now.
    QString view_state;
    QString filter;
    if (first_load) {
        const QStringList lines = session_state::read_session_state();
        view_state = lines.value(0, QStringLiteral("all"));
        filter = lines.value(1);
    } else {
        view_state = was_flagged_only ? QStringLiteral("flagged_only") : QStringLiteral("all");
        filter = filter_lineedit->text().trimmed();
    }

    if (view_state == u"flagged_only" && _any_flagged()) {
        last_view_flagged_only_ = true;
        lists_.visible = _matching(QString());
    }

    if (!filter.isEmpty()) {
        if (first_load) {
            const QSignalBlocker quiet(filter_lineedit);
            filter_lineedit->setText(filter);
        }
        apply_filter(filter);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    _fill_table_with_wait_cursor();
    const int rows = model_->rowCount();
    _set_status(QStringLiteral("Showing %1 articles.").arg(rows));
    logging::info(QString::asprintf("Table populated with %d rows in %.0f ms (load_articles_from_db)", rows,
                                    elapsed_ms(clock)));
}

void QuenmiraApp::apply_filter(const QString& text)
{
    QElapsedTimer clock;
    clock.start();
    lists_.visible = _matching(text);
    const qsizetype total = last_view_flagged_only_
                                ? std::count_if(lists_.all.cbegin(), lists_.all.cend(),
                                                [](const JournalReview& r) { return r.flagged; })
                                : lists_.all.size();
    _fill_table_with_wait_cursor();
    const qsizetype shown = lists_.visible.size();
    _set_status(QStringLiteral("Filtered %1 of %2 articles.").arg(shown).arg(total));
    logging::info(QString::asprintf("Filtered populate: %d/%d in %.0f ms", int(shown), int(total), elapsed_ms(clock)));
}

void QuenmiraApp::handle_header_click(int index)
{
    if (index < LibraryTableModel::Title || index > LibraryTableModel::Year) return;
    sort_order_ = index == last_sorted_column_
                      ? (sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder)
                      : Qt::AscendingOrder;

    // Keys once per article; UTF-8 bytes compare in code-point order.
    struct Keyed {
        QByteArray key;
        qsizetype at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(lists_.visible.size()));
    for (const qsizetype at : lists_.visible) {
        const JournalReview& r = lists_.all[at];
        QString key;
        if (index == LibraryTableModel::Title)
            key = text_util::casefold(r.title);
        else if (index == LibraryTableModel::Authors)
            key = text_util::casefold(r.authors);
        else
            key = r.year;
        keyed.push_back({key.toUtf8(), at});
    }
    if (sort_order_ == Qt::AscendingOrder)
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    else
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return b.key < a.key; });
    for (size_t i = 0; i < keyed.size(); ++i) lists_.visible[qsizetype(i)] = keyed[i].at;

    last_sorted_column_ = index;
    populate_table();
}

void QuenmiraApp::handle_table_click(int row, int column)
{
    if (row < 0 || row >= lists_.visible.size()) return;
    JournalReview& article = lists_.all[lists_.visible[row]];

    if (column == LibraryTableModel::Flag) {
        const bool flag = !article.flagged;
        if (!db_handler::update_flag_status(article.id, flag)) {
            dialogs::warning(this, QStringLiteral("Update failed"), QStringLiteral("The flag status could not be updated."));
            return;
        }
        article.flagged = flag;
        model_->flag_changed(row);
        const QString title = article.title;
        _set_status(flag ? QStringLiteral("Article '%1' flagged for review.").arg(title)
                         : QStringLiteral("Review flag removed from '%1'.").arg(title));
        if (last_view_flagged_only_ && !flag) {
            if (!_any_flagged()) {
                last_view_flagged_only_ = false;
                apply_filter(filter_lineedit->text().trimmed());
                _set_status(QStringLiteral("No flagged articles remain."));
            } else {
                lists_.visible = _matching(filter_lineedit->text());
                populate_table();
            }
        }
        return;
    }

    if (column == LibraryTableModel::Pdf) {
        const QString title = article.title;
        if (LibraryTableModel::has_pdf(article)) {
            if (db_handler::open_pdf_from_record(article.id))
                _set_status(QStringLiteral("Opened PDF for '%1'.").arg(title));
        } else {
            dialogs::information(this, QStringLiteral("No PDF Attached"), QStringLiteral("No PDF found for '%1'.").arg(title));
        }
    }
}

void QuenmiraApp::copy_selected_text()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QModelIndexList cells = table->selectionModel()->selectedIndexes();
    if (cells.isEmpty()) {
        clipboard->clear();
        return;
    }
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QStringList texts;
    for (const QModelIndex& cell : cells) texts << cell.data(Qt::DisplayRole).toString();
    clipboard->setText(texts.join(u'\n'));
}

// ---- record actions -----------------------------------------------------------------------

int QuenmiraApp::_current_row() const
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QuenmiraApp::show_flagged_articles()
{
    if (!_any_flagged()) {
        dialogs::information(this, QStringLiteral("No flagged articles"),
                             QStringLiteral("There are no articles currently flagged for review."));
        last_view_flagged_only_ = false;
        return;
    }
    last_view_flagged_only_ = true;
    apply_filter(filter_lineedit->text().trimmed());
    _set_status(QStringLiteral("Showing %1 flagged articles.").arg(model_->rowCount()));
}

void QuenmiraApp::unflag_all_articles()
{
    if (!_any_flagged()) {
        dialogs::information(this, QStringLiteral("No flagged articles"),
                             QStringLiteral("There are no flagged articles to clear."));
        return;
    }
    if (dialogs::question(this, QStringLiteral("Clear all flags"), QStringLiteral("Clear all review flags from all articles?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!db_handler::unflag_all_reviews()) {
        dialogs::warning(this, QStringLiteral("Update failed"), QStringLiteral("The review flags could not be cleared."));
        return;
    }
    for (JournalReview& r : lists_.all) r.flagged = false;
    last_view_flagged_only_ = false;
    apply_filter(filter_lineedit->text().trimmed());
    _set_status(QStringLiteral("All review flags have been cleared."));
}

void QuenmiraApp::remove_selected_flag()
{
    const int row = _current_row();
    if (row < 0) {
        dialogs::information(this, QStringLiteral("No selection"), QStringLiteral("Please select an article first."));
        return;
    }
    if (row >= lists_.visible.size()) return;
    JournalReview& article = lists_.all[lists_.visible[row]];
    if (!article.flagged) {
        dialogs::information(this, QStringLiteral("Article not flagged"),
                             QStringLiteral("The selected article is not currently flagged for review."));
        return;
    }
    if (!db_handler::update_flag_status(article.id, false)) {
        dialogs::warning(this, QStringLiteral("Update failed"), QStringLiteral("The selected article could not be unflagged."));
        return;
    }
    article.flagged = false;
    const QString title = article.title;
    if (last_view_flagged_only_) {
        if (!_any_flagged()) {
            last_view_flagged_only_ = false;
            apply_filter(filter_lineedit->text().trimmed());
            _set_status(QStringLiteral("No flagged articles remain."));
            return;
        }
        lists_.visible = _matching(filter_lineedit->text());
    }
    populate_table();
    _set_status(QStringLiteral("Review flag removed from '%1'.").arg(title));
}

void QuenmiraApp::delete_selected_record()
{
    const int row = _current_row();
    if (row < 0 || row >= lists_.visible.size()) {
        dialogs::warning(this, QStringLiteral("No Selection"), QStringLiteral("Please select a record to delete."));
        return;
    }
    const JournalReview article = lists_.all[lists_.visible[row]];
    if (dialogs::question(this, QStringLiteral("Confirm Delete"),
                          QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(article.title),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const bool deleted = db_handler::delete_review_by_id(article.id);
    load_articles_from_db();
    if (deleted)
        dialogs::information(this, QStringLiteral("Deleted"), QStringLiteral("The article was deleted."));
    else
        dialogs::warning(this, QStringLiteral("Delete failed"), QStringLiteral("The article could not be deleted."));
}

FieldMap QuenmiraApp::_details_map(const JournalReview& article)
{
    FieldMap map;
    map.reserve(14);
    map.append({QStringLiteral("id"), QVariant(article.id)});
    for (const QString& key : REVIEW_FIELD_KEYS) map.append({key, field_value(article.field(key))});
    map.append({QStringLiteral("flagged"), QVariant(article.flagged)});
    return map;
}

void QuenmiraApp::_show_article_details(const FieldMap& details, bool parent_always)
{
    // Print and Notes go to the handlers that the print and notes features installed.
    QPointer<QDialog> made;
    const auto factory = [&]() -> QWidget* {
        ArticleDetailsDialog::PrintCallback on_print;
        ArticleDetailsDialog::NotesCallback on_notes;
        auto self = std::make_shared<QPointer<QDialog>>();
        if (details_print_)
            on_print = [this, details, self]() { details_print_(details, self->data()); };
        if (details_notes_)
            on_notes = [this, details](QWidget* dialog_parent) { details_notes_(details, dialog_parent); };
        auto* dialog = new ArticleDetailsDialog(details, std::move(on_print), std::move(on_notes),
                                                config::IS_MAC && !parent_always ? nullptr : this);
        *self = dialog;
        made = dialog;
        if (config::IS_MAC) {
            active_details_dialog_ = dialog;
            QPointer<QDialog> self(dialog);
            connect(dialog, &QDialog::finished, this, [this, self]() {
                if (active_details_dialog_ == self) active_details_dialog_ = nullptr;
            });
        }
        return dialog;
    };
    overlay_helper::show_dialog_with_overlay(this, factory, _get_overlay_mode());
    // On macOS the helper keeps the dialog until it finishes; elsewhere it has finished now.
    if (!config::IS_MAC && made) made->deleteLater();
}

void QuenmiraApp::on_db_item_double_clicked(const QModelIndex& index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= lists_.visible.size()) return;
    if (index.column() == LibraryTableModel::Flag || index.column() == LibraryTableModel::Pdf) return;
    _show_article_details(_details_map(lists_.all[lists_.visible[row]]));
}

void QuenmiraApp::_open_article_details_from_matrix(qint64 id)
{
    const auto it = std::find_if(lists_.all.cbegin(), lists_.all.cend(), [id](const JournalReview& r) { return r.id == id; });
    if (it == lists_.all.cend()) {
        dialogs::information(this, QStringLiteral("Article not found"),
                             QStringLiteral("The selected article is no longer available in the current library."));
        return;
    }
    _show_article_details(_details_map(*it));
}

bool QuenmiraApp::_open_pdf_from_matrix(qint64 id)
{
    try {
        return db_handler::open_pdf_from_record(id);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of record ID %s", id), e);
        return false;
    } catch (...) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of record ID %s", id));
        return false;
    }
}

// ---- article import -------------------------------------------------------------------------

std::optional<JournalReview> QuenmiraApp::_current_article() const
{
    const int row = _current_row();
    if (row < 0 || row >= lists_.visible.size()) return std::nullopt;
    return lists_.all[lists_.visible[row]];
}

void QuenmiraApp::upload_new_pdf_with_ai(bool)
{
    article_import::upload_new_pdf_with_ai(*this);
}

void QuenmiraApp::replace_pdf_for_selected_record()
{
    article_import::replace_pdf_for_selected_record(*this);
}

void QuenmiraApp::upload_pdf()
{
    article_import::upload_pdf(*this);
}
