#include "modules/notes_html.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QVarLengthArray>
#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>

#include <optional>

namespace notes_html {

namespace {

// Thrown at the first thing the quick reader does not know; the caller then uses Qt's importer.
struct Unknown {};

[[noreturn]] void unknown()
{
    throw Unknown{};
}

// What Qt writes before the body's style: taken from Qt itself, so another Qt's form is simply
// not recognised.
const QString& expected_head()
{
    static const QString head = []() {
        QTextDocument empty;
        const QString html = empty.toHtml();
        const qsizetype at = html.indexOf(QLatin1String("<body style=\""));
        return at < 0 ? QString() : html.left(at + 13);
    }();
    return head;
}

// The list style attribute Qt writes, up to the optional indent.
constexpr QLatin1StringView LIST_STYLE_PREFIX{"margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: 0px;"};

QString decode_entities(QStringView text)
{
    if (!text.contains(u'&')) return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype end = text.indexOf(u';', i);
        if (end < 0 || end - i > 10) unknown();
        const QStringView name = text.mid(i + 1, end - i - 1);
        if (name == u"amp")
            out += u'&';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"nbsp")
            out += QChar(QChar::Nbsp);
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x") || name.startsWith(u"#X") ? name.mid(2).toUInt(&ok, 16)
                                                                                : name.mid(1).toUInt(&ok, 10);
            if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) unknown();
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        } else {
            unknown();
        }
        i = end + 1;
    }
    return out;
}

struct Declaration {
    QStringView name;
    QStringView value;
};

// "name:value;" pairs of a style attribute, blanks around either trimmed.
QList<Declaration> declarations(QStringView css)
{
    QList<Declaration> out;
    for (QStringView part : css.split(u';', Qt::SkipEmptyParts)) {
        part = part.trimmed();
        if (part.isEmpty()) continue;
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0) unknown();
        out.append({part.left(colon).trimmed(), part.mid(colon + 1).trimmed()});
    }
    return out;
}

int whole_number(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) unknown();
    return value;
}

int pixels(QStringView value)
{
    if (!value.endsWith(u"px")) unknown();
    return whole_number(value.chopped(2));
}

QStringList font_families(QStringView value)
{
    QStringList families;
    for (QStringView part : value.split(u',')) {
        part = part.trimmed();
        if (part.size() < 2) unknown();
        const QChar quote = part.front();
        if ((quote != u'\'' && quote != u'"') || part.back() != quote) unknown();
        const QStringView name = part.mid(1, part.size() - 2);
        if (name.contains(quote)) unknown();
        families << name.toString();
    }
    return families;
}

// One character property as Qt's importer sets it for the form its exporter writes.
void apply_char_declaration(const Declaration& d, QTextCharFormat& format)
{
    if (d.name == u"font-family") {
        format.setFontFamilies(font_families(d.value));
    } else if (d.name == u"font-size") {
        static const QHash<QString, int> named = {
            {QStringLiteral("small"), -1}, {QStringLiteral("medium"), 0}, {QStringLiteral("large"), 1},
            {QStringLiteral("x-large"), 2}, {QStringLiteral("xx-large"), 3}};
        if (d.value.endsWith(u"pt")) {
            bool ok = false;
            const double points = d.value.chopped(2).toDouble(&ok);
            if (!ok || points <= 0) unknown();
            format.setFontPointSize(points);
        } else if (const auto it = named.constFind(d.value.toString()); it != named.constEnd()) {
            format.setProperty(QTextFormat::FontSizeAdjustment, *it);
        } else {
            unknown();
        }
    } else if (d.name == u"font-weight") {
        const int weight = whole_number(d.value);
        if (weight < 1 || weight > 1000) unknown();
        format.setFontWeight(weight);
    } else if (d.name == u"font-style") {
        if (d.value == u"italic")
            format.setFontItalic(true);
        else if (d.value == u"normal")
            format.setFontItalic(false);
        else
            unknown();
    } else if (d.name == u"text-decoration") {
        if (d.value != u"underline") unknown();
        format.setProperty(QTextFormat::FontUnderline, true);
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    } else if (d.name == u"color") {
        if (d.value.size() != 7 || !d.value.startsWith(u'#')) unknown();
        const QColor color = QColor::fromString(d.value);
        if (!color.isValid()) unknown();
        format.setForeground(QBrush(color));
    } else {
        unknown();
    }
}

QTextCharFormat char_style(QStringView css)
{
    QTextCharFormat format;
    for (const Declaration& d : declarations(css)) apply_char_declaration(d, format);
    return format;
}

// Text as it stands in the HTML, without a copy where no entity needs decoding. The reader's
// caches are keyed by such strings; they live no longer than the HTML they point into.
QString text_of(QStringView raw)
{
    if (raw.contains(u'&')) return decode_entities(raw);
    return QString::fromRawData(raw.data(), raw.size());
}

struct Attribute {
    QStringView name;
    QStringView raw;
};

struct Tag {
    QStringView name;
    bool closing = false;
    bool self_closing = false;
    QVarLengthArray<Attribute, 4> attributes;

    int count(QStringView wanted) const
    {
        int n = 0;
        for (const Attribute& a : attributes) n += a.name == wanted;
        return n;
    }
    // The n-th value of an attribute, entities decoded; the attribute must be there.
    QString value(QStringView wanted, int n = 0) const
    {
        for (const Attribute& a : attributes)
            if (a.name == wanted && n-- == 0) return text_of(a.raw);
        unknown();
    }
    // Every attribute is one of `allowed`, each at most `most` times.
    void only(std::initializer_list<QStringView> allowed, int most = 1) const
    {
        for (const Attribute& a : attributes) {
            bool known = false;
            for (QStringView name : allowed) known = known || a.name == name;
            if (!known || count(a.name) > most) unknown();
        }
    }
};

int heading_level(QStringView name)
{
    // h6 takes no heading look in Qt's importer; it is left to that importer.
    if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'5') return name[1].unicode() - u'0';
    return 0;
}

// A paragraph's own style attribute, read once for every paragraph that repeats it.
struct BlockStyle {
    QTextBlockFormat block;
    bool empty = false;
    QTextCharFormat chars;  // only an empty paragraph carries its character format here
};

BlockStyle block_style(QStringView css)
{
    BlockStyle style;
    style.block.setLayoutDirection(Qt::LeftToRight);
    bool indent = false, text_indent = false;
    for (const Declaration& d : declarations(css)) {
        if (d.name == u"margin-top") {
            if (const int v = pixels(d.value)) style.block.setTopMargin(v);
        } else if (d.name == u"margin-bottom") {
            if (const int v = pixels(d.value)) style.block.setBottomMargin(v);
        } else if (d.name == u"margin-left") {
            if (const int v = pixels(d.value)) style.block.setLeftMargin(v);
        } else if (d.name == u"margin-right") {
            if (const int v = pixels(d.value)) style.block.setRightMargin(v);
        } else if (d.name == u"-qt-block-indent") {
            style.block.setIndent(whole_number(d.value));
            indent = true;
        } else if (d.name == u"text-indent") {
            style.block.setTextIndent(pixels(d.value));
            text_indent = true;
        } else if (d.name == u"-qt-paragraph-type") {
            if (d.value != u"empty") unknown();
            style.empty = true;
        } else if (style.empty) {
            apply_char_declaration(d, style.chars);
        } else {
            unknown();
        }
    }
    // Qt writes both for every paragraph; without them the defaults would be another matter.
    if (!indent || !text_indent) unknown();
    return style;
}

class Reader {
public:
    Reader(QTextDocument* document, const QString& html) : s_(html), cursor_(document) {}

    void run()
    {
        const QString& head = expected_head();
        if (head.isEmpty() || !s_.startsWith(head)) unknown();
        pos_ = head.size();
        const qsizetype style_end = s_.indexOf(u'"', pos_);
        if (style_end < 0) unknown();
        body_ = char_style(QStringView(s_).mid(pos_, style_end - pos_));
        pos_ = style_end + 1;
        expect(u">");
        while (true) {
            skip_newlines();
            if (at(u"</body></html>")) {
                pos_ += 14;
                break;
            }
            const Tag tag = read_tag();
            if (tag.closing) unknown();
            if (tag.name == u"p" || heading_level(tag.name))
                read_block(tag, nullptr);
            else if (tag.name == u"ul" || tag.name == u"ol")
                read_list(tag);
            else
                unknown();
        }
        if (pos_ != s_.size()) unknown();
        // Qt's export always holds at least one paragraph.
        if (first_block_) unknown();
    }

private:
    struct ListContext {
        QTextListFormat format;
        QTextList* list = nullptr;
    };

    // A character format in the tree of elements seen so far: the text of a span inside a link
    // inside a heading takes the node reached by that path, merged once.
    struct Node {
        QTextCharFormat format;
        QHash<QString, int> spans;
        QHash<QString, int> links;
    };

    bool at(QStringView text) const { return QStringView(s_).mid(pos_).startsWith(text); }

    void expect(QStringView text)
    {
        if (!at(text)) unknown();
        pos_ += text.size();
    }

    void skip_newlines()
    {
        while (pos_ < s_.size() && s_[pos_] == u'\n') ++pos_;
    }

    QStringView view(qsizetype from, qsizetype to) const { return QStringView(s_).mid(from, to - from); }

    Tag read_tag()
    {
        Tag tag;
        expect(u"<");
        if (at(u"/")) {
            tag.closing = true;
            ++pos_;
        }
        const qsizetype start = pos_;
        while (pos_ < s_.size() && s_[pos_].isLetterOrNumber()) ++pos_;
        if (pos_ == start) unknown();
        tag.name = view(start, pos_);
        while (true) {
            while (pos_ < s_.size() && s_[pos_] == u' ') ++pos_;
            if (pos_ >= s_.size()) unknown();
            if (s_[pos_] == u'>') {
                ++pos_;
                return tag;
            }
            if (at(u"/>")) {
                pos_ += 2;
                tag.self_closing = true;
                return tag;
            }
            if (tag.closing) unknown();
            const qsizetype name_start = pos_;
            while (pos_ < s_.size() && (s_[pos_].isLetter() || s_[pos_] == u'-')) ++pos_;
            if (pos_ == name_start) unknown();
            const QStringView name = view(name_start, pos_);
            expect(u"=");
            if (pos_ >= s_.size()) unknown();
            const QChar quote = s_[pos_];
            if (quote != u'"' && quote != u'\'') unknown();
            const qsizetype value_end = s_.indexOf(quote, pos_ + 1);
            if (value_end < 0) unknown();
            tag.attributes.append({name, view(pos_ + 1, value_end)});
            pos_ = value_end + 1;
        }
    }

    const QTextCharFormat& cached_char_style(const QString& css)
    {
        auto it = char_styles_.constFind(css);
        if (it == char_styles_.constEnd()) it = char_styles_.insert(css, char_style(css));
        return *it;
    }

    const BlockStyle& cached_block_style(const QString& css)
    {
        auto it = block_styles_.constFind(css);
        if (it == block_styles_.constEnd()) it = block_styles_.insert(css, block_style(css));
        return *it;
    }

    // The node under `parent` for a span of this style or a link to this address.
    int child(int parent, bool link, const QString& value)
    {
        QHash<QString, int>& children = link ? nodes_[parent].links : nodes_[parent].spans;
        if (const auto it = children.constFind(value); it != children.constEnd()) return *it;
        QTextCharFormat format = nodes_[parent].format;
        if (link) {
            QTextCharFormat anchor;
            anchor.setAnchor(true);
            anchor.setAnchorHref(value);
            format.merge(anchor);
        } else {
            format.merge(cached_char_style(value));
        }
        nodes_.append({format, {}, {}});
        const int id = int(nodes_.size()) - 1;
        // `nodes_` may have moved: look the parent's table up again.
        (link ? nodes_[parent].links : nodes_[parent].spans).insert(value, id);
        return id;
    }

    // The root node for the text of a block with this character format.
    int block_node(const QTextCharFormat& chars)
    {
        for (const auto& [format, id] : roots_)
            if (format == chars) return id;
        nodes_.append({chars, {}, {}});
        roots_.append({chars, int(nodes_.size()) - 1});
        return roots_.last().second;
    }

    void read_list(const Tag& tag)
    {
        tag.only({u"style"});
        ListContext context;
        context.format.setStyle(tag.name == u"ol" ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        const QString style = tag.value(u"style");
        if (!style.startsWith(LIST_STYLE_PREFIX)) unknown();
        const QStringView rest = QStringView(style).mid(LIST_STYLE_PREFIX.size()).trimmed();
        if (!rest.isEmpty()) {
            const QList<Declaration> decls = declarations(rest);
            if (decls.size() != 1 || decls[0].name != u"-qt-list-indent") unknown();
            context.format.setIndent(whole_number(decls[0].value));
        }
        while (true) {
            skip_newlines();
            const Tag item = read_tag();
            if (item.closing) {
                if (item.name != tag.name) unknown();
                return;
            }
            if (item.name != u"li") unknown();
            read_block(item, &context);
        }
    }

    static QStringView end_tag(QStringView name)
    {
        static const QString tags[] = {QStringLiteral("</p>"),  QStringLiteral("</li>"), QStringLiteral("</h1>"),
                                       QStringLiteral("</h2>"), QStringLiteral("</h3>"), QStringLiteral("</h4>"),
                                       QStringLiteral("</h5>")};
        for (const QString& t : tags)
            if (QStringView(t).mid(2, t.size() - 3) == name) return t;
        unknown();
    }

    // One paragraph, heading or list item with its text, up to and including its end tag.
    void read_block(const Tag& tag, ListContext* list)
    {
        // A list item whose own character format differs carries it in a first style attribute.
        tag.only({u"style"}, list ? 2 : 1);
        const int styles = tag.count(u"style");
        if (styles == 0) unknown();
        const BlockStyle& style = cached_block_style(tag.value(u"style", styles - 1));
        const int level = heading_level(tag.name);
        QTextBlockFormat block = style.block;
        QTextCharFormat block_chars = body_;
        if (level) {
            block.setHeadingLevel(level);
            QTextCharFormat heading;
            heading.setProperty(QTextFormat::FontSizeAdjustment, 4 - level);
            heading.setFontWeight(QFont::Bold);
            block_chars.merge(heading);
        }
        if (styles == 2) block_chars.merge(cached_char_style(tag.value(u"style", 0)));
        if (style.empty) block_chars.merge(style.chars);
        // Qt's importer gives an empty list item a character format of its own making.
        if (style.empty && list) unknown();

        if (first_block_) {
            cursor_.setBlockFormat(block);
            cursor_.setBlockCharFormat(block_chars);
            first_block_ = false;
        } else {
            if (list && list->list) block.setObjectIndex(list->list->objectIndex());
            cursor_.insertBlock(block, block_chars);
        }
        if (list && !list->list) list->list = cursor_.createList(list->format);

        const QStringView end = end_tag(tag.name);
        if (style.empty) {
            expect(u"<br />");
            expect(end);
            return;
        }
        read_inline(block_node(block_chars), level, end, list);
    }

    // The text of a block: runs of text, spans, links and line breaks until `end`; in a list item
    // also the lists nested in it, which end it.
    void read_inline(int root, int level, QStringView end, ListContext* list)
    {
        struct Open {
            QStringView name;
            int node;
        };
        QVarLengthArray<Open, 8> open{{QStringView(), root}};
        while (true) {
            if (pos_ >= s_.size()) unknown();
            if (s_[pos_] != u'<') {
                const qsizetype stop = s_.indexOf(u'<', pos_);
                if (stop < 0) unknown();
                QStringView raw = view(pos_, stop);
                pos_ = stop;
                // Qt puts a line break before a list nested in an item; it is no text.
                if (list && open.size() == 1 && raw.endsWith(u'\n') && (at(u"<ul ") || at(u"<ol "))) raw.chop(1);
                if (raw.contains(u'\n') || raw.contains(u'\r')) unknown();
                if (raw.isEmpty()) continue;
                // Headings are not pre-wrapped: Qt folds their blanks, which only its importer knows.
                if (level && (raw.contains(u"  ") || raw.contains(u'\t') || raw.startsWith(u' ') || raw.endsWith(u' ')))
                    unknown();
                cursor_.insertText(text_of(raw), nodes_[open.back().node].format);
                continue;
            }
            if (open.size() == 1 && at(end)) {
                pos_ += end.size();
                return;
            }
            const Tag tag = read_tag();
            if (tag.closing) {
                if (open.size() == 1 || tag.name != open.back().name) unknown();
                open.pop_back();
                continue;
            }
            if (tag.name == u"br") {
                if (!tag.self_closing || !tag.attributes.isEmpty()) unknown();
                cursor_.insertText(QString(QChar(QChar::LineSeparator)), nodes_[open.back().node].format);
                continue;
            }
            if (tag.self_closing) unknown();
            if (tag.name == u"span") {
                tag.only({u"style"});
                open.append({tag.name, child(open.back().node, false, tag.value(u"style"))});
            } else if (tag.name == u"a") {
                tag.only({u"href"});
                // Qt's exporter writes a link's look in a span inside it; bare text in a link would
                // take the link colours Qt's importer adds.
                if (!at(u"<span ")) unknown();
                open.append({tag.name, child(open.back().node, true, tag.value(u"href"))});
            } else if (list && open.size() == 1 && (tag.name == u"ul" || tag.name == u"ol")) {
                read_list(tag);
                // A nested list ends the item's own text.
                expect(end);
                return;
            } else {
                unknown();
            }
        }
    }

    const QString& s_;
    qsizetype pos_ = 0;
    QTextCursor cursor_;
    QTextCharFormat body_;
    bool first_block_ = true;
    QHash<QString, QTextCharFormat> char_styles_;
    QHash<QString, BlockStyle> block_styles_;
    QList<Node> nodes_;
    QList<std::pair<QTextCharFormat, int>> roots_;
};

}  // namespace

bool read_own_html(QTextDocument* document, const QString& html)
{
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    bool ok = true;
    QTextCursor batch(document);
    // One edit block: Qt then settles the document's bookkeeping once, not after every insertion.
    batch.beginEditBlock();
    try {
        Reader(document, html).run();
    } catch (const Unknown&) {
        // Not the editor's own form: the caller reads it with Qt's importer instead.
        ok = false;
    }
    batch.endEditBlock();
    if (!ok) document->clear();
    document->setUndoRedoEnabled(undo);
    document->setModified(false);
    return ok;
}

bool set_html(QTextDocument* document, const QString& html)
{
    document->clear();
    if (read_own_html(document, html)) return true;
    document->setHtml(html);
    return false;
}

}  // namespace notes_html
