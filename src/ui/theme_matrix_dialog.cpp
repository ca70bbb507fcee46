/*
 * Builds a table of themes against the visible articles and lets the user search, sort, filter,
 * inspect and export it. refresh() reads the articles into source_, apply_all_filters() derives a
 * sorted copy in filtered_ and gives it to the model, and the concept search and occurrence filter
 * then work on that model. Filtering hides rows without removing them, so row numbers stay the
 * model's own. The selected row and column are such numbers, which is why they are dropped
 * whenever the matrix, the search or a filter changes. Cell text is drawn by a delegate that asks
 * the model for the spans to highlight.
 */
#include "ui/theme_matrix_dialog.h"

#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/theme_matrix_table.h"
#include "ui/theme_evidence_dialog.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <exception>

using theme_matrix_service::ArticleDTO;
using theme_matrix_service::Span;
using theme_matrix_service::SpanList;
using theme_matrix_service::ThemeMatrix;
using theme_matrix_service::ThemeMatrixSummary;
using theme_matrix_service::ThemeRow;

namespace {

const QString kTitle = QStringLiteral("Theme Matrix");

// Escaping has to come first: it leaves line breaks alone, whereas break tags inserted earlier
// would themselves be escaped and appear as text.
QString escape_with_breaks(QStringView text)
{
    QString out = text.toString().toHtmlEscaped();
    out.replace(u'\n', QStringLiteral("<br/>"));
    return out;
}

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The table, with the style option its own size pass uses made available to the window.
class ThemeTableView : public QTableView {
public:
    // initViewItemOption is protected in the view, so a subclass is needed to reach it.
    // _resize_rows_to_contents casts the table to this type without a check, so the table must be
    // created as a ThemeTableView.
    QStyleOptionViewItem view_option() const
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return option;
    }
};

}  // namespace

// ---- highlight painter ----------------------------------------------------------------------

ThemeMatrixHighlightDelegate::ThemeMatrixHighlightDelegate(QObject* parent) : QStyledItemDelegate(parent), documents_(4096)
{
}

ThemeMatrixHighlightDelegate::~ThemeMatrixHighlightDelegate() = default;

// Spans are half-open pairs of character positions and may arrive out of range; they are clamped
// before use. The result is one block in which the covered characters have a yellow background.
QString ThemeMatrixHighlightDelegate::_highlight_html(const QString& text, SpanList spans)
{
    // Spans count characters; an emoji is one character but two UTF-16 units, so each character
    // is mapped to its place in the string and a span can never end inside a pair.
    std::vector<qsizetype> at;
    // Entry n is the string offset of character n. For a text of one letter, one emoji and one
    // letter, size() is 4 and the table becomes 0, 1, 3, 4, so there are 3 characters and the span
    // 1 to 2 covers offsets 1 to 3, the whole pair.
    at.reserve(size_t(text.size()) + 1);
    for (qsizetype i = 0; i < text.size();) {
        at.push_back(i);
        // A surrogate without its partner counts as one character, so the loop always advances and
        // malformed text still gets a complete table.
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    }
    // The extra entry gives a span that ends after the last character an offset to map to; it is
    // subtracted again in the count below.
    at.push_back(text.size());
    const qsizetype characters = qsizetype(at.size()) - 1;

    SpanList kept;
    for (Span s : spans) {
        // With 3 characters, a span of 2 to 9 is cut to 2 to 3, while 5 to 9 collapses to 3 to 3
        // and is dropped as empty.
        const qsizetype start = std::clamp<qsizetype>(s.first, 0, characters);
        const qsizetype end = std::clamp<qsizetype>(s.second, 0, characters);
        if (end > start) kept.append({start, end});
    }
    // The loop below only moves forward through the text, so it needs the spans in ascending order
    // and without overlap; otherwise characters would be written twice.
    kept = theme_matrix_service::merge_spans(kept);

    // Escaped piece by piece: entities never move a span off the characters it counts.
    QString html = QStringLiteral("<div>");
    qsizetype pos = 0;
    const QStringView view(text);
    for (const Span& s : kept) {
        const qsizetype from = at[size_t(s.first)];
        const qsizetype to = at[size_t(s.second)];
        html += escape_with_breaks(view.mid(pos, from - pos));
        html += QStringLiteral("<span style=\"background-color:#FFF59D;\">");
        html += escape_with_breaks(view.mid(from, to - from));
        html += QStringLiteral("</span>");
        pos = to;
    }
    // Writes what follows the last span. Without spans pos is still 0, and this is the whole text.
    html += escape_with_breaks(view.mid(pos));
    html += QStringLiteral("</div>");
    return html;
}

// Replaces the default drawing of an item: the style paints the panel, then the text is laid out
// as an HTML document on top of it. Documents are cached, because parsing and laying out HTML for
// every visible cell on every repaint would be slow.
void ThemeMatrixHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Draws only the panel behind the item. Drawing the full item here would put the plain text
    // underneath the highlighted one.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QVariant value = index.data(Qt::DisplayRole);
    // Values that are not strings, and empty strings below, end here with just the panel drawn, so
    // no document is built for them.
    if (value.userType() != QMetaType::QString) return;
    const QString text = value.toString();
    if (text.isEmpty()) return;

    SpanList spans;
    if (const auto* m = qobject_cast<const ThemeMatrixModel*>(index.model())) {
        // An exception must not leave a paint call, as Qt does not support exceptions passing
        // through its event handling. A failed lookup costs the cell its highlight and nothing
        // else.
        try {
            spans = m->cell_match_spans(index.row(), index.column());
        } catch (const std::exception& e) {
            logging::debug_with_trace(QStringLiteral("Highlight spans unavailable"), e);
            spans.clear();
        }
    }
    if (test_seams::theme_paint_probe) test_seams::theme_paint_probe(index, spans);

    // The key holds what decides the layout apart from the font: width, spans and text. Width 160,
    // span 3 to 9 and the text "Work safety" give "160,3-9|Work safety". The part before the first
    // bar consists of numbers and separators, so a bar inside the text cannot make two different
    // cells share a key.
    const int width = opt.rect.width();
    QString key = QString::number(width);
    key.reserve(key.size() + text.size() + 8 * spans.size() + 2);
    for (const Span& s : spans) key += u',' + QString::number(s.first) + u'-' + QString::number(s.second);
    key += u'|';
    key += text;

    // The font is not part of the key, so a change of font has to empty the cache; otherwise cells
    // would go on showing documents laid out in the old one.
    if (opt.font != cache_font_) {
        documents_.clear();
        cache_font_ = opt.font;
    }
    QTextDocument* doc = documents_.object(key);
    if (!doc) {
        doc = new QTextDocument;
        doc->setDefaultFont(opt.font);
        doc->setHtml(_highlight_html(text, spans));
        // Wraps the text at the cell width, which is why the width belongs to the key: a resized
        // column needs a new layout.
        doc->setTextWidth(width);
        // The cache owns the document from here on. Each entry has the default cost of 1, so the
        // limit of 4096 set in the constructor counts documents, and the new one stays valid for
        // the drawing below.
        documents_.insert(key, doc);
        ++documents_built_;
    }

    painter->save();
    // Intersecting keeps the clip the view has already set. It must be set before the translation,
    // because opt.rect is in the view's coordinates; after it, the document is drawn from its own
    // origin, and text taller than the cell is cut off.
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    painter->translate(opt.rect.topLeft());
    doc->drawContents(painter, QRectF(0, 0, opt.rect.width(), opt.rect.height()));
    painter->restore();
}

// ---- entry point and helpers ----------------------------------------------------------------

namespace theme_matrix_dialog {

// The constructor already fills the window, so a message about missing articles can appear before
// show_view_dialog receives the dialog.
void open_theme_matrix(const matrix_view_parts::ViewArguments& args)
{
    matrix_view_parts::show_view_dialog(new ThemeMatrixDialog(args), args);
}

// Produces rich text for the inspector's list: authors, the year in brackets and the title in
// italics as far as they can be recognised, otherwise the whole citation. "A. Author - 2019 -
// Safety climate" becomes "A. Author (2019): Safety climate". Each part is escaped, since the
// label shows it as HTML. A blank citation gives an empty string.
QString _format_supporting_citation(const QString& citation)
{
    const QString text = citation.trimmed();
    if (text.isEmpty()) return {};
    // The first group is lazy, so the earliest hyphen, four digits and hyphen decide the split,
    // and later hyphens stay in the title. Any four digits are accepted as the year here, because
    // the position between the hyphens already marks them.
    static const QRegularExpression full(
        QStringLiteral("^(.*?)\\s*-\\s*(\\d{4})\\s*-\\s*(.*)$"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    // Used only when the hyphen form does not match. With no position to rely on, it accepts just
    // 1900 to 2099 as whole words, so that other four-digit numbers are less easily taken for a
    // year.
    static const QRegularExpression year_re(QStringLiteral("\\b(19|20)\\d{2}\\b"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // Removes the separators left over when the year is cut out. "A. Author, 2019: Safety climate"
    // leaves "A. Author, " and ": Safety climate", which become "A. Author" and "Safety climate".
    auto strip_edges = [](QString s) {
        static const QString chars = QStringLiteral(" ,:;");
        qsizetype a = 0;
        qsizetype b = s.size();
        while (a < b && chars.contains(s[a])) ++a;
        while (b > a && chars.contains(s[b - 1])) --b;
        return s.mid(a, b - a);
    };

    QString authors;
    QString year;
    QString title;
    const auto m = full.match(text);
    if (m.hasMatch()) {
        authors = m.captured(1).trimmed();
        year = m.captured(2).trimmed();
        title = m.captured(3).trimmed();
    } else if (const auto y = year_re.match(text); y.hasMatch()) {
        year = y.captured(0);
        authors = strip_edges(text.left(y.capturedStart(0)));
        title = strip_edges(text.mid(y.capturedEnd(0)));
        if (text.left(y.capturedStart(0)).isEmpty()) authors = text;
    }
    if (!year.isEmpty() && !title.isEmpty())
        return QStringLiteral("<div>") + authors.toHtmlEscaped() + QStringLiteral(" (") + year.toHtmlEscaped() +
               QStringLiteral("): <i>") + title.toHtmlEscaped() + QStringLiteral("</i></div>");
    // Reached when a year was found but nothing follows it: "A. Author - 2019 -" matches the full
    // pattern with an empty title and becomes "A. Author (2019)".
    if (!year.isEmpty())
        return QStringLiteral("<div>") + authors.toHtmlEscaped() + QStringLiteral(" (") + year.toHtmlEscaped() +
               QStringLiteral(")</div>");
    return QStringLiteral("<div>") + text.toHtmlEscaped() + QStringLiteral("</div>");
}

}  // namespace theme_matrix_dialog

// ---- window ---------------------------------------------------------------------------------

ThemeMatrixDialog::ThemeMatrixDialog(const matrix_view_parts::ViewArguments& args)
    : QDialog(args.parent),
      store_(args.db_handler),
      get_visible_articles_(args.get_visible_articles),
      open_article_callback_(args.open_article_callback),
      open_pdf_callback_(args.open_pdf_callback)
{
    // A store passed in without this function falls back to the shared article store. This has to
    // happen before refresh(), which calls the function without testing it.
    if (!store_.get_articles_for_components_matrix)
        store_.get_articles_for_components_matrix = matrix_feeds::article_store().get_articles_for_components_matrix;
    // refresh() writes to the controls, cards and inspector, so the widgets must exist first.
    build_ui();
    refresh();
}

ThemeMatrixDialog::~ThemeMatrixDialog() = default;

void ThemeMatrixDialog::build_ui()
{
    setObjectName(QStringLiteral("themeMatrixDialog"));
    setWindowTitle(QStringLiteral("Theme Matrix (Themes \u00d7 Sources)"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1380, 860);
    setMinimumSize(1100, 720);
    setStyleSheet(QStringLiteral("#themeMatrixDialog { background-color: #F3F3F3; border: 1px solid #B5B5B5; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("Concept search:")));
    search_edit = new QLineEdit;
    search_edit->setMinimumWidth(420);
    search_edit->setPlaceholderText(
        QStringLiteral("Concept search (case insensitive). Example: safety and climate OR resilience"));
    controls->addWidget(search_edit, 1);
    find_button = new QPushButton(QStringLiteral("Find"));
    controls->addWidget(find_button);
    controls->addWidget(new QLabel(QStringLiteral("Occurrences:")));
    occurrence_combo = new QComboBox;
    // The second argument is the key handed to hidden_rows; the first is only what the user reads.
    // The entry without a filter has to stay at index 0, because refresh() selects that index to
    // reset the box.
    occurrence_combo->addItem(QStringLiteral("All"), QStringLiteral("all"));
    occurrence_combo->addItem(QStringLiteral("Unique only"), QStringLiteral("unique"));
    occurrence_combo->addItem(QStringLiteral("Shared themes"), QStringLiteral("shared"));
    occurrence_combo->addItem(QStringLiteral("Rare but repeated"), QStringLiteral("rare_repeated"));
    occurrence_combo->addItem(QStringLiteral("Widely shared"), QStringLiteral("widely_shared"));
    occurrence_combo->addItem(QStringLiteral("Most shared theme"), QStringLiteral("most_shared"));
    controls->addWidget(occurrence_combo);
    controls->addWidget(new QLabel(QStringLiteral("Sort:")));
    sort_combo = new QComboBox;
    // The keys go to sorted_themes. As with the occurrences, index 0 is the order refresh()
    // returns to.
    sort_combo->addItem(QStringLiteral("Alphabetical"), QStringLiteral("alpha"));
    sort_combo->addItem(QStringLiteral("Most frequent first"), QStringLiteral("most_freq"));
    sort_combo->addItem(QStringLiteral("Least frequent first"), QStringLiteral("least_freq"));
    sort_combo->addItem(QStringLiteral("Coverage high to low"), QStringLiteral("coverage_desc"));
    sort_combo->addItem(QStringLiteral("Origin then theme"), QStringLiteral("category"));
    controls->addWidget(sort_combo);
    controls->addSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("Articles")));
    rebuild_button = new QPushButton(QStringLiteral("Rebuild"));
    controls->addWidget(rebuild_button);
    export_button = new QPushButton(QStringLiteral("Export CSV\u2026"));
    controls->addWidget(export_button);
    layout->addLayout(controls);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(8);
    // The order is fixed: refresh_cards() fills the cards by position, while card_value() finds
    // them by these titles.
    const QStringList titles = {QStringLiteral("Themes"), QStringLiteral("Shared"), QStringLiteral("Unique"),
                                QStringLiteral("Most shared theme"), QStringLiteral("Richest source")};
    for (const QString& title : titles) {
        Card card;
        card.title = title;
        card.label = new QLabel;
        card.label->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        card.label->setMinimumHeight(66);
        card.label->setMargin(8);
        card.label->setTextFormat(Qt::RichText);
        cards->addWidget(card.label, 1);
        cards_.push_back(card);
    }
    const QStringList initial = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("\u2014"),
                                 QStringLiteral("\u2014")};
    for (int i = 0; i < int(cards_.size()); ++i) set_card(i, initial[i]);
    layout->addLayout(cards);

    purpose_label = new QLabel(QStringLiteral("Purpose: Discover recurring themes across the visible articles."));
    purpose_label->setWordWrap(true);
    purpose_label->setStyleSheet(QStringLiteral("color: #0ea5e9; font-size: 13px; font-weight: 600;"));
    layout->addWidget(purpose_label);

    splitter = new QSplitter(Qt::Horizontal);
    model = new ThemeMatrixModel(this);
    table = new ThemeTableView;
    table->setModel(model);
    delegate = new ThemeMatrixHighlightDelegate(table);
    table->setItemDelegate(delegate);
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(true);
    table->setAlternatingRowColors(true);
    // Ordering is done by the sort box, which reorders the themes and sets a new matrix; sorting
    // by header click would be a second order beside it.
    table->setSortingEnabled(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Sections created by a model reset start at the article width; the fixed four are set after.
    table->horizontalHeader()->setDefaultSectionSize(ARTICLE_WIDTH);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // The dialog's own resize event does not cover every change of the table's width, so
    // eventFilter() also listens to the viewport.
    table->viewport()->installEventFilter(this);
    splitter->addWidget(table);
    splitter->addWidget(build_inspector());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({980, 360});
    layout->addWidget(splitter, 1);

    connect(search_edit, &QLineEdit::returnPressed, this, &ThemeMatrixDialog::apply_concept_search);
    connect(find_button, &QPushButton::clicked, this, &ThemeMatrixDialog::apply_concept_search);
    // Connected after the boxes are filled, because adding the first item moves the index from -1
    // to 0 and would already start a filter pass.
    connect(occurrence_combo, &QComboBox::currentIndexChanged, this, &ThemeMatrixDialog::apply_all_filters);
    connect(sort_combo, &QComboBox::currentIndexChanged, this, &ThemeMatrixDialog::apply_all_filters);
    connect(rebuild_button, &QPushButton::clicked, this, &ThemeMatrixDialog::refresh);
    connect(export_button, &QPushButton::clicked, this, &ThemeMatrixDialog::export_csv);
    // A click on the cell that is already selected changes no selection, yet the inspector may
    // have been reset in the meantime by a search or filter. This connection fills it again.
    connect(table, &QTableView::clicked, this, &ThemeMatrixDialog::_on_cell_activated);
    // Covers selection by keyboard. It must follow setModel(), which gives the view a new
    // selection model; a connection to the earlier one would be lost.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _on_cell_activated(table->currentIndex()); });
    connect(table, &QTableView::doubleClicked, this, &ThemeMatrixDialog::_on_table_double_clicked);
    connect(table, &QTableView::customContextMenuRequested, this, &ThemeMatrixDialog::show_cell_menu);
    // The buttons keep Return for the search field: none of them is a default button.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
}

// The panel is returned without a parent; the splitter it is added to takes ownership.
QWidget* ThemeMatrixDialog::build_inspector()
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(8);

    auto heading = [](const QString& text) {
        auto* label = new QLabel(text);
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        return label;
    };
    layout->addWidget(heading(QStringLiteral("Selected theme")));
    theme_label = new QLabel(QStringLiteral("Select a theme row"));
    // Theme labels are data. As plain text, a label that contains angle brackets is shown as
    // written and not read as markup.
    theme_label->setTextFormat(Qt::PlainText);
    theme_label->setWordWrap(true);
    theme_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    layout->addWidget(theme_label);
    meta_label = new QLabel(QStringLiteral("Articles: \u2014\nCoverage: \u2014\nOrigin: \u2014"));
    meta_label->setTextFormat(Qt::PlainText);
    layout->addWidget(meta_label);
    layout->addWidget(heading(QStringLiteral("Supporting articles")));
    supporting_list = new QListWidget;
    supporting_list->setSelectionMode(QAbstractItemView::SingleSelection);
    supporting_list->setSpacing(1);
    supporting_list->setMinimumHeight(220);
    layout->addWidget(supporting_list, 1);

    auto* grid = new QGridLayout;
    open_evidence_button = new QPushButton(QStringLiteral("Open evidence"));
    article_details_button = new QPushButton(QStringLiteral("Article details"));
    open_pdf_button = new QPushButton(QStringLiteral("Open PDF"));
    clear_search_button = new QPushButton(QStringLiteral("Clear search"));
    grid->addWidget(open_evidence_button, 0, 0);
    grid->addWidget(article_details_button, 0, 1);
    grid->addWidget(open_pdf_button, 1, 0);
    grid->addWidget(clear_search_button, 1, 1);
    open_evidence_button->setEnabled(false);
    article_details_button->setEnabled(false);
    open_pdf_button->setEnabled(false);
    layout->addLayout(grid);

    // A selected list entry takes precedence over the table's column in active_article_id(), so a
    // change here can change which article the buttons act on.
    connect(supporting_list, &QListWidget::itemSelectionChanged, this, &ThemeMatrixDialog::update_buttons);
    connect(supporting_list, &QListWidget::itemDoubleClicked, this, &ThemeMatrixDialog::_on_list_double_clicked);
    // The row and article are read at the moment of the click, so the button follows the current
    // selection and not the one present when it was connected.
    connect(open_evidence_button, &QPushButton::clicked, this, [this] {
        const auto id = active_article_id();
        if (selected_row_ && id) _open_evidence(*selected_row_, *id);
    });
    connect(article_details_button, &QPushButton::clicked, this, [this] {
        if (const auto id = active_article_id()) _open_article_details(*id);
    });
    connect(open_pdf_button, &QPushButton::clicked, this, [this] {
        if (const auto id = active_article_id()) _open_pdf(*id);
    });
    connect(clear_search_button, &QPushButton::clicked, this, &ThemeMatrixDialog::clear_concept_search);
    return panel;
}

// ---- building -------------------------------------------------------------------------------

void ThemeMatrixDialog::refresh()
{
    // Runs from the constructor and the Rebuild button. Having no visible articles, a failed load
    // or no usable data each ends with an empty matrix and a message, so results of an earlier
    // build do not stay on screen.
    QList<JournalReview> records;
    if (get_visible_articles_) {
        try {
            // The window reads records; a provider that hands out maps has none to give it.
            const matrix_feeds::VisibleArticles visible = get_visible_articles_();
            if (const auto* given = std::get_if<QList<JournalReview>>(&visible)) records = *given;
        } catch (const std::exception& e) {
            logging::error_with_trace(QStringLiteral("Theme Matrix: the visible articles could not be read"), e);
            // Dropping the records sends a failed read down the same path as an empty list: the
            // details go to the log and the user is told that no articles are visible.
            records.clear();
        } catch (...) {
            logging::error_with_trace(QStringLiteral("Theme Matrix: the visible articles could not be read"));
            records.clear();
        }
    }
    if (records.isEmpty()) {
        show_empty_matrix();
        dialogs::information(this, kTitle,
                             QStringLiteral("No articles are currently visible to build a Theme Matrix from."));
        return;
    }

    QList<ArticleDTO> articles;
    try {
        articles = theme_matrix_table::articles_from_rows(store_.get_articles_for_components_matrix(records));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Theme Matrix: loading the article data failed"), e);
        // The table is emptied before the message, so the old matrix is no longer behind it while
        // the user reads.
        show_empty_matrix();
        dialogs::warning(this, kTitle, QStringLiteral("Could not load Theme Matrix data.\n\n") + describe(e));
        return;
    }
    if (articles.isEmpty()) {
        show_empty_matrix();
        dialogs::information(this, kTitle, QStringLiteral("No suitable article data found to build a Theme Matrix."));
        return;
    }

    // source_ keeps the order in which the matrix was built and is not altered by sorting. Each
    // filter pass starts from it, so one sort order never builds on another.
    source_ = std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(articles, 80));

    // One application of the filters, not one per control that is put back.
    const QSignalBlocker block_occurrence(occurrence_combo);
    const QSignalBlocker block_sort(sort_combo);
    search_edit->clear();
    occurrence_combo->setCurrentIndex(0);
    sort_combo->setCurrentIndex(0);
    // Called directly because the boxes' signals are blocked. It would be needed in any case:
    // boxes already at index 0 would send no signal for the new matrix.
    apply_all_filters();
}

void ThemeMatrixDialog::show_empty_matrix()
{
    // An empty matrix is used in place of a null pointer, so the model, the cards and a later
    // change of sort order work on it without a special case.
    source_ = std::make_shared<const ThemeMatrix>();
    filtered_ = source_;
    model->set_matrix(filtered_);
    refresh_cards(filtered_->summary);
    reset_inspector();
}

void ThemeMatrixDialog::apply_all_filters()
{
    // There is nothing to sort until refresh() has stored a matrix. After that, each pass makes a
    // new sorted copy and replaces the model's matrix, which is why widths, heights, search and
    // hidden rows are all applied again.
    if (!source_) return;
    const QList<ThemeRow> rows = theme_matrix_table::sorted_themes(source_->themes, sort_combo->currentData().toString());
    filtered_ = std::make_shared<const ThemeMatrix>(theme_matrix_service::clone_theme_matrix(*source_, rows));
    model->set_matrix(filtered_);
    // Columns come before rows: text wraps at the column width, so row heights measured earlier
    // would be wrong.
    _apply_column_widths();
    _apply_responsive_columns();
    _resize_rows_to_contents();
    // Repeats the search text on the new matrix. It also runs the occurrence filter, so the hidden
    // rows are worked out for the new row order.
    apply_concept_search();
    refresh_cards(filtered_->summary);
    reset_inspector();
}

// ---- search and filters ---------------------------------------------------------------------

void ThemeMatrixDialog::apply_concept_search()
{
    // An empty field is passed on as an empty search. The repaint is requested here because the
    // highlights are read only while cells are painted.
    model->apply_concept_search(search_edit->text().trimmed());
    table->viewport()->update();
    // Runs after the search, because hidden_rows reads the model that the search has just changed.
    apply_occurrence_filter();
    reset_inspector();
}

void ThemeMatrixDialog::clear_concept_search()
{
    // Removes only the search; the occurrence filter and the sort order stay as the user set them.
    // Clearing the field starts nothing by itself, as only Return is connected.
    search_edit->clear();
    model->clear_concept_search();
    apply_occurrence_filter();
    table->viewport()->update();
    reset_inspector();
}

void ThemeMatrixDialog::apply_occurrence_filter()
{
    // The counts are keyed by row number, and a new sort order gives those numbers to other
    // themes, so the table is rebuilt on each pass.
    theme_article_counts_.clear();
    const int rows = model->rowCount();
    for (int r = 0; r < rows; ++r) theme_article_counts_.insert(r, model->article_count_at(r));

    const std::vector<bool> hidden = theme_matrix_table::hidden_rows(*model, occurrence_combo->currentData().toString());
    // Compares with the present state first, so the header has to adjust its layout only for rows
    // that really change. hidden holds one flag per model row.
    for (int r = 0; r < rows; ++r)
        if (table->isRowHidden(r) != hidden[size_t(r)]) table->setRowHidden(r, hidden[size_t(r)]);
}

// ---- columns --------------------------------------------------------------------------------

void ThemeMatrixDialog::_apply_column_widths()
{
    QHeaderView* header = table->horizontalHeader();
    const int columns = model->columnCount();
    // Stretched sections take their size from the space available, so they must be made
    // Interactive before a fixed width can hold.
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The order must match the model's first four columns.
    const int fixed[] = {THEME_WIDTH, ARTICLES_WIDTH, COVERAGE_WIDTH, ORIGIN_WIDTH};
    // The limit covers a model with fewer than four columns, such as one without a matrix.
    for (int c = 0; c < std::min(columns, 4); ++c) header->resizeSection(c, fixed[c]);
    for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c) header->resizeSection(c, ARTICLE_WIDTH);
    article_columns_stretch_ = false;
}

void ThemeMatrixDialog::_apply_responsive_columns()
{
    // Gives the fixed columns their set widths and lets the article columns share spare room. It
    // runs on every resize, so widths dragged by hand last only until the next one.
    QHeaderView* header = table->horizontalHeader();
    const int columns = model->columnCount();
    const int fixed[] = {THEME_WIDTH, ARTICLES_WIDTH, COVERAGE_WIDTH, ORIGIN_WIDTH};
    for (int c = 0; c < std::min(columns, 4); ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        header->resizeSection(c, fixed[c]);
    }
    const int article_columns = std::max(0, columns - ThemeMatrixModel::FIRST_ARTICLE_COLUMN);
    // The article columns stretch only if there is room to spare. With 3 articles the viewport
    // must be wider than FIXED_WIDTH plus three times ARTICLE_WIDTH; at exactly that width or
    // below they keep ARTICLE_WIDTH and the table scrolls sideways.
    const bool stretch = article_columns > 0 && table->viewport()->width() > FIXED_WIDTH + ARTICLE_WIDTH * article_columns;
    for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c) {
        if (stretch) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            header->resizeSection(c, ARTICLE_WIDTH);
        }
    }
    article_columns_stretch_ = stretch;
}

void ThemeMatrixDialog::_resize_rows_to_contents()
{
    // Does the view's row sizing by hand so that it can leave out cells without content. A row
    // becomes as high as its tallest measured cell.
    QHeaderView* vertical = table->verticalHeader();
    QStyleOptionViewItem base = static_cast<ThemeTableView*>(table)->view_option();
    QAbstractItemDelegate* painter = table->itemDelegate();
    const bool grid = table->showGrid();
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    for (int r = 0; r < rows; ++r) {
        int height = 0;
        // The option the view's own pass gives each cell: its width (less the grid line) bounds
        // the wrapping.
        auto measure = [&](int column) {
            QStyleOptionViewItem option = base;
            if (table->wordWrap())
                option.rect = QRect(0, 0, table->columnWidth(column) - (grid ? 1 : 0), std::max(1, table->rowHeight(r)));
            height = std::max(height, painter->sizeHint(option, model->index(r, column)).height());
        };
        for (int c = 0; c < std::min(columns, int(ThemeMatrixModel::FIRST_ARTICLE_COLUMN)); ++c) measure(c);
        // Article columns without a cell in this row are not measured, which saves a size
        // calculation for each empty crossing.
        for (int c : model->article_columns_with_cells(r)) measure(c);
        if (grid) height += 1;
        // The line of the grid adds one pixel, and the header's own hint is the lower bound: cells
        // of up to 40 pixels with a grid give 41, unless the hint is larger.
        vertical->resizeSection(r, std::max(height, vertical->sectionSizeHint(r)));
    }
}

void ThemeMatrixDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The guard covers a resize that arrives before build_ui() has created the model.
    if (model) _apply_responsive_columns();
}

bool ThemeMatrixDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The table's viewport gets its new width after the window's own resize event (and when the
    // splitter moves), so the rule runs again on that width.
    if (table && watched == table->viewport() && event->type() == QEvent::Resize) _apply_responsive_columns();
    // The event is passed on and not consumed, so the viewport still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

// ---- cards ----------------------------------------------------------------------------------

void ThemeMatrixDialog::set_card(int index, const QString& value)
{
    // The index is not checked and must name an existing card. The plain value is kept beside the
    // label, whose text is HTML, so card_value() can return it without markup.
    Card& card = cards_[size_t(index)];
    card.value = value;
    card.label->setText(QStringLiteral("<div style=\"font-size:11px; color:#666;\">") + card.title.toHtmlEscaped() +
                        QStringLiteral("</div><div style=\"font-size:16px; font-weight:600;\">") + value.toHtmlEscaped() +
                        QStringLiteral("</div>"));
}

void ThemeMatrixDialog::refresh_cards(const ThemeMatrixSummary& summary)
{
    // The positions follow the title list in build_ui(); a change of order there has to be made
    // here too.
    set_card(0, QString::number(summary.total_themes));
    set_card(1, QString::number(summary.shared_themes));
    set_card(2, QString::number(summary.unique_themes));
    set_card(3, theme_matrix_table::most_shared_card(summary));
    set_card(4, theme_matrix_table::richest_source_card(summary));
}

QString ThemeMatrixDialog::card_value(const QString& title) const
{
    for (const Card& card : cards_)
        if (card.title == title) return card.value;
    return {};
}

// ---- inspector ------------------------------------------------------------------------------

void ThemeMatrixDialog::_on_cell_activated(const QModelIndex& index)
{
    // An invalid index reaches this point when the selection changes and the table has no current
    // cell. It clears the inspector, as does a row without a theme.
    if (!index.isValid() || !model->theme_at(index.row())) {
        reset_inspector();
        return;
    }
    // Both are set before the inspector is filled, because update_buttons() at its end reads them.
    selected_row_ = index.row();
    selected_column_ = index.column();
    fill_inspector(index.row());
}

void ThemeMatrixDialog::fill_inspector(int row)
{
    const auto theme = model->theme_at(row);
    if (!theme) {
        reset_inspector();
        return;
    }
    theme_label->setText(theme->label);
    meta_label->setText(QStringLiteral("Articles: ") + QString::number(theme->article_count) +
                        QStringLiteral("\nCoverage: ") + theme_matrix_table::coverage_text(theme->coverage_pct) +
                        QStringLiteral("%\nOrigin: ") + theme->primary_category);

    // Without the blocker, clearing the list could run update_buttons() on a half-filled
    // inspector; one call at the end covers it.
    const QSignalBlocker block(supporting_list);
    supporting_list->clear();
    for (qint64 id : model->supporting_article_ids_for_row(row)) {
        const auto header = model->article_header_by_id(id);
        // An id without a header has no citation to show and gets no entry, so the list can be
        // shorter than the article count above it.
        if (!header) continue;
        auto* item = new QListWidgetItem;
        // active_article_id() reads the id back from this role; the entry itself has no text,
        // which is also why it is given a fixed height below.
        item->setData(Qt::UserRole, id);
        item->setSizeHint(QSize(0, 75));
        supporting_list->addItem(item);
        auto* label = new QLabel(theme_matrix_dialog::_format_supporting_citation(header->citation));
        // The citation comes as escaped HTML from _format_supporting_citation, so the label has to
        // read it as rich text.
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setMargin(6);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // Clicks go through to the list, which selects the entry.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The entry must already be in the list for this to work. The list then owns the label and
        // deletes it with the entry.
        supporting_list->setItemWidget(item, label);
    }
    update_buttons();
}

void ThemeMatrixDialog::reset_inspector()
{
    // Cleared before the buttons are updated: with neither a list entry nor a table column
    // selected there is no active article, and all three article buttons become disabled. The
    // table's own selection is left alone.
    selected_row_.reset();
    selected_column_.reset();
    theme_label->setText(QStringLiteral("Select a theme row"));
    meta_label->setText(QStringLiteral("Articles: \u2014\nCoverage: \u2014\nOrigin: \u2014"));
    {
        const QSignalBlocker block(supporting_list);
        supporting_list->clear();
    }
    update_buttons();
}

std::optional<qint64> ThemeMatrixDialog::active_article_id() const
{
    const QList<QListWidgetItem*> selected = supporting_list->selectedItems();
    // A selected supporting article wins over the column of the selected cell. With a cell of one
    // article selected in the table and another article picked in the list, the buttons act on the
    // one from the list.
    if (!selected.isEmpty()) return selected.first()->data(Qt::UserRole).toLongLong();
    if (selected_column_) return model->article_id_at(*selected_column_);
    return std::nullopt;
}

void ThemeMatrixDialog::update_buttons()
{
    const auto id = active_article_id();
    bool evidence = false;
    if (selected_row_ && id && filtered_) {
        const QString key = model->theme_key_at(*selected_row_);
        // Evidence belongs to a pair of theme and article, so both must match. The other two
        // buttons need only an article and a callback.
        evidence = !key.isEmpty() && filtered_->evidence_index.contains({key, *id});
    }
    open_evidence_button->setEnabled(evidence);
    article_details_button->setEnabled(id.has_value() && bool(open_article_callback_));
    open_pdf_button->setEnabled(id.has_value() && bool(open_pdf_callback_));
}

// ---- actions --------------------------------------------------------------------------------

void ThemeMatrixDialog::_open_evidence(int row, qint64 article_id)
{
    // Shared by the button, the double clicks and the cell menu. The theme key comes from the
    // model and the evidence from filtered_; the two agree because each new filtered_ is handed to
    // the model at once.
    if (!filtered_) return;
    const QString key = model->theme_key_at(row);
    const auto cell = filtered_->evidence_index.constFind({key, article_id});
    // A pair without evidence opens nothing. The test must stand before the iterator is read
    // below.
    if (key.isEmpty() || cell == filtered_->evidence_index.cend()) return;
    const auto header = model->article_header_by_id(article_id);
    ThemeEvidenceDialog dialog(this, model->theme_label_at(row), header ? header->citation : QString(), *cell);
    dialog.exec();
}

void ThemeMatrixDialog::_open_article_details(qint64 article_id)
{
    if (!open_article_callback_) return;
    try {
        // The callback runs inside a Qt slot, and Qt does not support exceptions leaving one, so a
        // failure is logged and shown here.
        open_article_callback_(article_id);
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Theme Matrix: opening article %1 failed").arg(article_id), e);
        dialogs::warning(this, QStringLiteral("Open Article Details"),
                         QStringLiteral("Could not open the article details.\n\n") + describe(e));
    }
}

void ThemeMatrixDialog::_open_pdf(qint64 article_id)
{
    if (!open_pdf_callback_) return;
    // A callback that returns false and one that throws end in the same message, shown once.
    bool opened = false;
    try {
        opened = open_pdf_callback_(article_id);
    } catch (const std::exception& e) {
        // The callback promises never to fail; if it does, the user learns that no PDF opened.
        logging::error_with_trace(QStringLiteral("Theme Matrix: opening the PDF of article %1 failed").arg(article_id), e);
        opened = false;
    }
    if (!opened)
        dialogs::information(this, QStringLiteral("Open Article PDF"), QStringLiteral("No PDF available for this article."));
}

void ThemeMatrixDialog::_on_table_double_clicked(const QModelIndex& index)
{
    // The columns before the first article describe the theme and have no single article to open
    // evidence for.
    if (!index.isValid() || index.column() < ThemeMatrixModel::FIRST_ARTICLE_COLUMN) return;
    const auto id = model->article_id_at(index.column());
    if (id && model->cell_at(index.row(), index.column())) _open_evidence(index.row(), *id);
}

void ThemeMatrixDialog::_on_list_double_clicked()
{
    // The double click has selected the entry by now, so the active article is the one that was
    // clicked.
    const auto id = active_article_id();
    if (selected_row_ && id) _open_evidence(*selected_row_, *id);
}

// Returns null when the position has no article or there is nothing to offer; otherwise the caller
// runs the menu and disposes of it. An entry appears only if its cell or callback exists, so none
// of them leads nowhere.
QMenu* ThemeMatrixDialog::_cell_menu(const QModelIndex& index)
{
    if (!index.isValid() || index.column() < ThemeMatrixModel::FIRST_ARTICLE_COLUMN) return nullptr;
    const auto id = model->article_id_at(index.column());
    if (!id) return nullptr;
    // The actions capture the row and id by value, because a QModelIndex is not meant to be kept
    // beyond the moment.
    const int row = index.row();
    const qint64 article = *id;
    auto* menu = new QMenu(this);
    if (model->cell_at(row, index.column()))
        connect(menu->addAction(QStringLiteral("View full evidence")), &QAction::triggered, this,
                [this, row, article] { _open_evidence(row, article); });
    if (open_article_callback_)
        connect(menu->addAction(QStringLiteral("Open Article Details")), &QAction::triggered, this,
                [this, article] { _open_article_details(article); });
    if (open_pdf_callback_)
        connect(menu->addAction(QStringLiteral("Open Article PDF")), &QAction::triggered, this,
                [this, article] { _open_pdf(article); });
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void ThemeMatrixDialog::show_cell_menu(const QPoint& pos)
{
    // The position of a scroll area's context menu signal is relative to its viewport, so both the
    // cell lookup here and the conversion to screen coordinates below use the viewport.
    QMenu* menu = _cell_menu(table->indexAt(pos));
    if (!menu) return;
    menu->exec(table->viewport()->mapToGlobal(pos));
    // The menu is a child of the dialog and would otherwise pile up, one for each right click,
    // until the window is destroyed.
    menu->deleteLater();
}

// ---- export ---------------------------------------------------------------------------------

void ThemeMatrixDialog::export_csv()
{
    const auto matrix = model->matrix();
    if (!matrix || matrix->themes.isEmpty()) {
        dialogs::information(this, QStringLiteral("Export CSV"), QStringLiteral("Nothing to export."));
        return;
    }
    const QString path =
        dialogs::get_save_file_name(this, QStringLiteral("Export Theme Matrix to CSV"), QStringLiteral("theme_matrix.csv"),
                                    QStringLiteral("CSV files (*.csv)"));
    // An empty path means that the user cancelled, which needs no message.
    if (path.isEmpty()) return;

    // Takes the rows in the order shown and leaves out those the occurrence filter has hidden, so
    // the file matches the table on screen.
    const QList<QStringList> records =
        theme_matrix_table::csv_records(*model, [this](int row) { return !table->isRowHidden(row); });
    // Written whole or not at all: a failure leaves the user's earlier file as it was.
    QString error;
    if (!file_writer::write_file_atomically(path, csv_writer::document(records), &error)) {
        logging::error(QStringLiteral("Theme Matrix CSV export to %1 failed: %2").arg(path, error));
        dialogs::warning(this, QStringLiteral("Export CSV"),
                         QStringLiteral("Could not export Theme Matrix to CSV.\n\n") + error);
    }
}
