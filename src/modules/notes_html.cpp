/*
 * Moves text documents to and from the HTML that Qt's exporter writes, with a quick reader and a
 * quick writer for a narrow, known part of that form. Both work by refusal: at the first thing
 * they do not cover they throw Unknown, which the entry functions catch, and set_html() and
 * to_html() then turn to Qt's own importer or exporter. Reader walks the HTML once from front to
 * back and builds the document through a cursor; Writer walks the document's blocks and fragments
 * and appends to one string. Both keep tables of styles already worked out, keyed by attribute
 * text or by format index, since the same few tend to repeat. A change to what one side accepts or
 * writes has to be weighed against the other.
 */
#include "modules/notes_html.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QVarLengthArray>
#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>

#include <optional>

namespace notes_html {

namespace {

// Thrown at the first thing the quick reader does not know; the caller then uses Qt's importer.
struct Unknown {};

// Marked noreturn so that functions with a result can end in it without a return statement.
[[noreturn]] void unknown()
{
    throw Unknown{};
}

// What Qt writes before the body's style: taken from Qt itself, so another Qt's form is simply
// not recognised.
const QString& expected_head()
{
    // Worked out once, at the first call. The 13 is the length of the searched text, so the head
    // ends just behind the opening quote of the body's style, where Reader goes on. If the text is
    // not found the head is empty, and read() refuses every document.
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

// Turns the five named entities into their characters and refuses the rest. In "a&lt;b" the
// ampersand is at 1 and the semicolon at 4, so the name is the two characters from 2, and reading
// goes on at 5.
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
        // A name has at most nine characters. A stray ampersand with no semicolon close behind it
        // is refused, not taken as text.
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
        else
            unknown();  // Qt's exporter writes no others; numbered ones Qt's importer maps its own way
        i = end + 1;
    }
    return out;
}

// Both views point into the style text they were cut from and must not outlive it.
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
        // Refuses a part without a colon or without a name; an empty value passes and is left to
        // whoever reads it. A semicolon inside a quoted font name also splits here, and the pieces
        // then fail one of the checks.
        if (colon <= 0) unknown();
        out.append({part.left(colon).trimmed(), part.mid(colon + 1).trimmed()});
    }
    return out;
}

// Takes a sign but no fraction: "-3" passes, "1.5" is refused.
int whole_number(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) unknown();
    return value;
}

// "12px" gives 12. A fraction such as "12.5px" is refused, so a document with such a margin goes
// to Qt's importer.
int pixels(QStringView value)
{
    if (!value.endsWith(u"px")) unknown();
    return whole_number(value.chopped(2));
}

// Each family has to stand in quotes of its own, as in 'Noto Sans','Arial'. A comma inside a name
// splits it into pieces that lack one of their quotes, which is refused.
QStringList font_families(QStringView value)
{
    QStringList families;
    for (QStringView part : value.split(u',')) {
        part = part.trimmed();
        // Keeps the length below from going negative, and a lone quote from counting as both the
        // opening and the closing one.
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
        // Steps away from the medium size. char_style_text() writes the same five names for -1 to
        // 3, so the two tables have to stay in step.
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
        // The range QFont accepts for a weight.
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
        // The value "none", which char_style_text() can write, is refused here, so HTML that holds
        // it is read by Qt's importer.
        if (d.value != u"underline") unknown();
        format.setProperty(QTextFormat::FontUnderline, true);
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    } else if (d.name == u"color") {
        // Exactly the form #rrggbb. Colour names, #rgb and forms with an alpha part are refused.
        if (d.value.size() != 7 || !d.value.startsWith(u'#')) unknown();
        const QColor color = QColor::fromString(d.value);
        if (!color.isValid()) unknown();
        format.setForeground(QBrush(color));
    } else {
        unknown();
    }
}

// Declarations are applied in order, so of two with the same name the later one wins.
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

// One attribute as it stands in the HTML: `raw` is the text between the quotes with its entities
// still in it, which Tag::value() decodes.
struct Attribute {
    QStringView name;
    QStringView raw;
};

// A start or end tag, its name and attributes pointing into the HTML. An attribute that occurs
// twice is kept twice and in order, because a list item may have two style attributes that mean
// different things.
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
        // The counter goes down at matching names alone, as the name is compared first. For n = 1
        // and two style attributes the first one takes n from 1 to 0 and the second is returned.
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

// Gives 1 to 5 for h1 to h5 and 0 for any other name, so the result also serves as a yes or no.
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

// Reads a paragraph's style into a block format, and for an empty paragraph into a character
// format too. Properties that are left unset matter as much as those set, because formats are
// compared and stored by the properties they hold.
BlockStyle block_style(QStringView css)
{
    BlockStyle style;
    // No declaration names the direction, yet it is set as a property of every block.
    // check_block_format() lets this value through when the document is written again.
    style.block.setLayoutDirection(Qt::LeftToRight);
    bool indent = false, text_indent = false;
    for (const Declaration& d : declarations(css)) {
        if (d.name == u"margin-top") {
            // The value is checked in any case, but a margin of 0 leaves the property unset. The
            // two indents further down are set even when they are 0.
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
            // Character declarations count only behind the paragraph type, so the order in the
            // text matters: "-qt-paragraph-type:empty; font-weight:700;" is read, the reverse
            // order is refused. block_attributes() writes the type first for this reason.
            apply_char_declaration(d, style.chars);
        } else {
            unknown();
        }
    }
    // Qt writes both for every paragraph; without them the defaults would be another matter.
    if (!indent || !text_indent) unknown();
    return style;
}

// Reads one document and is then done with. Control goes from read() to read_list() and
// read_block(), from there to read_inline(), and back to read_list() for a nested list. All of
// them share `pos_`, and each leaves it just behind what it has read, so the order of the calls is
// the grammar.
class Reader {
public:
    Reader(QTextDocument* document, const QString& html) : s_(html), cursor_(document) {}

    void run()
    {
        // One edit block: Qt then settles the document's bookkeeping once, not after every insertion.
        cursor_.beginEditBlock();
        try {
            read();
        } catch (...) {
            // The edit block has to be closed on this way out too, or the document would stay
            // inside it while the caller clears and refills it.
            cursor_.endEditBlock();
            throw;
        }
        cursor_.endEditBlock();
    }

private:
    void read()
    {
        const QString& head = expected_head();
        if (head.isEmpty() || !s_.startsWith(head)) unknown();
        pos_ = head.size();
        const qsizetype style_end = s_.indexOf(u'"', pos_);
        if (style_end < 0) unknown();
        // The body's style is the format that blocks outside lists, and the outermost lists, start
        // from.
        body_ = char_style(QStringView(s_).mid(pos_, style_end - pos_));
        pos_ = style_end + 1;
        expect(u">");
        while (true) {
            skip_newlines();
            if (at(u"</body></html>")) {
                // The length of the end tags just matched.
                pos_ += 14;
                break;
            }
            const Tag tag = read_tag();
            if (tag.closing) unknown();
            if (tag.name == u"p" || heading_level(tag.name))
                read_block(tag, nullptr);
            else if (tag.name == u"ul" || tag.name == u"ol")
                read_list(tag, body_);
            else
                unknown();
        }
        // Nothing may follow the end tags, not even a line break.
        if (pos_ != s_.size()) unknown();
        // Qt's export always holds at least one paragraph.
        if (first_block_) unknown();
    }

    // What the items of one list share while it is read.
    struct ListContext {
        QTextListFormat format;
        // Null until the first item is placed; read_block() makes the list there, and later items
        // join it.
        QTextList* list = nullptr;
        // What its items inherit: the body's format, or that of the item a nested list stands in.
        QTextCharFormat base;
    };

    // A character format in the tree of elements seen so far: the text of a span inside a link
    // inside a heading takes the node reached by that path, merged once.
    struct Node {
        QTextCharFormat format;
        // Indexes into `nodes_`, by the style text for spans and by the address for links. With
        // two tables a style and an address of the same text cannot be mixed up.
        QHash<QString, int> spans;
        QHash<QString, int> links;
    };

    bool at(QStringView text) const { return QStringView(s_).mid(pos_).startsWith(text); }

    // Steps over `text`, which has to stand at the current place.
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

    // Reads a whole tag, "<" to ">" or "/>". It checks the form alone; which names and attributes
    // may stand where is up to the callers.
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
            // The HTML ends inside the tag.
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
            // Only blanks may stand between an end tag's name and its ">".
            if (tag.closing) unknown();
            const qsizetype name_start = pos_;
            while (pos_ < s_.size() && (s_[pos_].isLetter() || s_[pos_] == u'-')) ++pos_;
            if (pos_ == name_start) unknown();
            const QStringView name = view(name_start, pos_);
            expect(u"=");
            if (pos_ >= s_.size()) unknown();
            const QChar quote = s_[pos_];
            if (quote != u'"' && quote != u'\'') unknown();
            // The value runs to the next quote of the same kind, so the other kind may occur
            // inside it, as in style="font-family:'Arial';".
            const qsizetype value_end = s_.indexOf(quote, pos_ + 1);
            if (value_end < 0) unknown();
            tag.attributes.append({name, view(pos_ + 1, value_end)});
            pos_ = value_end + 1;
        }
    }

    // The reference points into the table and is good only until the next call that adds a style.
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
        // This reference is good only until the append below, which may move all nodes.
        QHash<QString, int>& children = link ? nodes_[parent].links : nodes_[parent].spans;
        if (const auto it = children.constFind(value); it != children.constEnd()) return *it;
        // A copy, since the parent's own format may move when the new node is added.
        QTextCharFormat format = nodes_[parent].format;
        if (link) {
            QTextCharFormat anchor;
            anchor.setAnchor(true);
            anchor.setAnchorHref(value);
            format.merge(anchor);
        } else {
            // The span's properties are laid over the parent's, so what the span does not mention
            // carries on from outside it.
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
        // Formats are compared one by one. Blocks with equal formats share one root, and with it
        // all the span and link nodes already made below it.
        for (const auto& [format, id] : roots_)
            if (format == chars) return id;
        nodes_.append({chars, {}, {}});
        roots_.append({chars, int(nodes_.size()) - 1});
        return roots_.last().second;
    }

    // Reads a list up to and including its end tag. `base` may be a reference into `nodes_`, so it
    // is copied into the context before any item is read and the nodes can move. A list without
    // items adds nothing to the document.
    void read_list(const Tag& tag, const QTextCharFormat& base)
    {
        tag.only({u"style"});
        ListContext context;
        context.base = base;
        context.format.setStyle(tag.name == u"ol" ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        const QString style = tag.value(u"style");
        // Compared letter by letter, blanks behind the colons included; a list with other margins
        // goes to Qt's importer.
        if (!style.startsWith(LIST_STYLE_PREFIX)) unknown();
        const QStringView rest = QStringView(style).mid(LIST_STYLE_PREFIX.size()).trimmed();
        if (!rest.isEmpty()) {
            const QList<Declaration> decls = declarations(rest);
            // Apart from the fixed margins one declaration may follow, the list's indent, as in
            // "-qt-list-indent: 2;".
            if (decls.size() != 1 || decls[0].name != u"-qt-list-indent") unknown();
            context.format.setIndent(whole_number(decls[0].value));
        }
        while (true) {
            skip_newlines();
            const Tag item = read_tag();
            if (item.closing) {
                // A list opened with ul must not be closed with /ol.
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
        // Cuts the name out of each tag: "</h1>" has 5 characters, so 2 are taken from position 2,
        // "h1". The result points to static text and stays good after the return.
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
        // The paragraph's own style is the last one: with two attributes it is number 1, and
        // number 0 is the item's character style. The reference leads into `block_styles_`, which
        // a nested list may add to, so it must not be used once read_inline() has run.
        const BlockStyle& style = cached_block_style(tag.value(u"style", styles - 1));
        const int level = heading_level(tag.name);
        QTextBlockFormat block = style.block;
        // The character format is built up in layers, each over the one before: the body's or
        // list's, the heading look, the item's own style, the empty paragraph's style. Another
        // order would let a wider setting win over a closer one.
        QTextCharFormat block_chars = list ? list->base : body_;
        if (level) {
            block.setHeadingLevel(level);
            QTextCharFormat heading;
            // From h1 with 3 (the step named xx-large) down to h4 with 0 (medium) and h5 with -1
            // (small).
            heading.setProperty(QTextFormat::FontSizeAdjustment, 4 - level);
            heading.setFontWeight(QFont::Bold);
            block_chars.merge(heading);
        }
        if (styles == 2) block_chars.merge(cached_char_style(tag.value(u"style", 0)));
        if (style.empty) block_chars.merge(style.chars);
        // Qt's importer gives an empty list item a character format of its own making.
        if (style.empty && list) unknown();

        // A cleared document already holds one empty block. The first paragraph takes that one
        // over; inserting a block here would leave an empty line at the top.
        if (first_block_) {
            cursor_.setBlockFormat(block);
            cursor_.setBlockCharFormat(block_chars);
            first_block_ = false;
        } else {
            // The object index is what ties a block to its list. The first item has none yet and
            // gets it from createList() below.
            if (list && list->list) block.setObjectIndex(list->list->objectIndex());
            cursor_.insertBlock(block, block_chars);
        }
        // Has to come after the block is placed, as createList() makes the block at the cursor the
        // list's first item.
        if (list && !list->list) list->list = cursor_.createList(list->format);

        const QStringView end = end_tag(tag.name);
        // An empty paragraph holds exactly one <br />, which stands for no text, so nothing is
        // inserted.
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
        // A span or link that is open: its name, to match the end tag, and the node whose format
        // its text takes.
        struct Open {
            QStringView name;
            int node;
        };
        // The bottom entry stands for the block itself and is not popped, so a size of 1 means
        // that no span or link is open.
        QVarLengthArray<Open, 8> open{{QStringView(), root}};
        while (true) {
            if (pos_ >= s_.size()) unknown();
            if (s_[pos_] != u'<') {
                const qsizetype stop = s_.indexOf(u'<', pos_);
                // Text has to be followed by a tag, at the least the block's end tag.
                if (stop < 0) unknown();
                QStringView raw = view(pos_, stop);
                // Moved before the next check, because at() looks from `pos_` and has to see the
                // tag behind the text.
                pos_ = stop;
                // Qt puts a line break before a list nested in an item; it is no text.
                if (list && open.size() == 1 && raw.endsWith(u'\n') && (at(u"<ul ") || at(u"<ol "))) raw.chop(1);
                // Any other line break within the text is refused; the exporter's own form has <br
                // /> for those.
                if (raw.contains(u'\n') || raw.contains(u'\r')) unknown();
                // Nothing is left when the text was just the line break before a nested list.
                if (raw.isEmpty()) continue;
                // Headings are not pre-wrapped: Qt folds their blanks, which only its importer knows.
                if (level && (raw.contains(u"  ") || raw.contains(u'\t') || raw.startsWith(u' ') || raw.endsWith(u' ')))
                    unknown();
                cursor_.insertText(text_of(raw), nodes_[open.back().node].format);
                continue;
            }
            // The block's end tag counts only when every span and link is closed. Inside an open
            // span it is read as a tag below, and its name does not match.
            if (open.size() == 1 && at(end)) {
                pos_ += end.size();
                return;
            }
            const Tag tag = read_tag();
            if (tag.closing) {
                // Elements have to close in the reverse of the order they were opened in.
                if (open.size() == 1 || tag.name != open.back().name) unknown();
                open.pop_back();
                continue;
            }
            if (tag.name == u"br") {
                if (!tag.self_closing || !tag.attributes.isEmpty()) unknown();
                // A line separator breaks the line without starting a new block.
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
                // The nested list inherits the format of the item it stands in, by way of the
                // item's root node.
                read_list(tag, nodes_[root].format);
                // A nested list ends the item's own text.
                expect(end);
                return;
            } else {
                unknown();
            }
        }
    }

    // A reference, not a copy: the HTML has to outlive the reader, whose views and table keys
    // point into it.
    const QString& s_;
    qsizetype pos_ = 0;
    QTextCursor cursor_;
    QTextCharFormat body_;
    // True until the document's existing block has been used for the first paragraph.
    bool first_block_ = true;
    QHash<QString, QTextCharFormat> char_styles_;
    QHash<QString, BlockStyle> block_styles_;
    // Referred to by index, since the list moves its elements as it grows.
    QList<Node> nodes_;
    QList<std::pair<QTextCharFormat, int>> roots_;
};

}  // namespace

// Returns false, with the document cleared, when the HTML is not in the known form. The document
// has to be empty beforehand, as set_html() sees to: the reader starts at its beginning and takes
// over its first block.
bool read_own_html(QTextDocument* document, const QString& html)
{
    const bool undo = document->isUndoRedoEnabled();
    // Keeps the loading out of the undo history; the former setting comes back below, whether the
    // reading succeeded or not.
    document->setUndoRedoEnabled(false);
    bool ok = true;
    try {
        Reader(document, html).run();
    } catch (const Unknown&) {
        // Not the editor's own form: the caller reads it with Qt's importer instead.
        ok = false;
    }
    // The reader may have built half of the document before it met the unknown part.
    if (!ok) document->clear();
    document->setUndoRedoEnabled(undo);
    document->setModified(false);
    return ok;
}

// Fills the document either way. The result tells which reader did it: true for the quick one,
// false for Qt's importer.
bool set_html(QTextDocument* document, const QString& html)
{
    document->clear();
    if (read_own_html(document, html)) return true;
    document->setHtml(html);
    return false;
}

namespace {

// The character properties the writer knows how Qt's exporter writes.
bool known_char_property(int id)
{
    // A list of what is allowed, so a property that is not named here sends the whole document to
    // Qt's exporter instead of being dropped without notice.
    switch (id) {
    case QTextFormat::FontFamilies:
    case QTextFormat::FontPointSize:
    case QTextFormat::FontSizeAdjustment:
    case QTextFormat::FontWeight:
    case QTextFormat::FontItalic:
    case QTextFormat::FontUnderline:
    case QTextFormat::TextUnderlineStyle:
    case QTextFormat::ForegroundBrush:
    case QTextFormat::IsAnchor:
    case QTextFormat::AnchorHref:
        return true;
    default:
        return false;
    }
}

// Refuses a format that char_style_text() and write_fragment() could not put in full into HTML.
void check_char_format(const QTextCharFormat& format)
{
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (!known_char_property(it.key())) unknown();
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        const QBrush brush = format.foreground();
        // The colour is written as #rrggbb, which has no place for an alpha value, a gradient or a
        // pattern.
        if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) unknown();
    }
    // A wavy or dotted underline, for example, would come out as a plain one.
    if (format.hasProperty(QTextFormat::TextUnderlineStyle) &&
        format.underlineStyle() != QTextCharFormat::NoUnderline &&
        format.underlineStyle() != QTextCharFormat::SingleUnderline)
        unknown();
    if (format.isAnchor() && format.anchorHref().isEmpty()) unknown();
}

void check_block_format(const QTextBlockFormat& format)
{
    // Holds just the properties that were set, so a value left at its default needs no case here.
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        switch (it.key()) {
        case QTextFormat::ObjectIndex:
        case QTextFormat::BlockTopMargin:
        case QTextFormat::BlockBottomMargin:
        case QTextFormat::BlockLeftMargin:
        case QTextFormat::BlockRightMargin:
        case QTextFormat::TextIndent:
        case QTextFormat::BlockIndent:
            break;
        case QTextFormat::LayoutDirection:
            if (format.layoutDirection() != Qt::LeftToRight) unknown();
            break;
        case QTextFormat::HeadingLevel:
            // A level 6 heading is written, although heading_level() leaves h6 to Qt's importer on
            // the way back.
            if (format.headingLevel() < 0 || format.headingLevel() > 6) unknown();
            break;
        default:
            unknown();
        }
    }
}

void check_list_format(const QTextListFormat& format)
{
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (it.key() != QTextFormat::ListStyle && it.key() != QTextFormat::ListIndent) unknown();
    // The writer knows two list tags, ul for discs and ol for decimal numbers; other styles have
    // no form here.
    if (format.style() != QTextListFormat::ListDisc && format.style() != QTextListFormat::ListDecimal) unknown();
}

// Properties of `to` that `from` does not hold with the same value.
QTextCharFormat difference_of(const QTextCharFormat& from, const QTextCharFormat& to)
{
    // A copy to clear from, while the loop runs over the properties of `to`. With weight 700 in
    // both and italic in `to` alone, just italic is left. A property that only `from` holds does
    // not show up in the result.
    QTextCharFormat diff = to;
    const QMap<int, QVariant> properties = to.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (it.value() == from.property(it.key())) diff.clearProperty(it.key());
    return diff;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The style declarations Qt writes for `format` against `defaults` (each with a leading blank).
QString char_style_text(const QTextCharFormat& format, const QTextCharFormat& defaults)
{
    // Stays empty when nothing differs, which write_fragment() takes to mean that no span is
    // needed.
    QString out;
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && families != defaults.fontFamilies().toStringList()) {
        out += QLatin1String(" font-family:");
        for (qsizetype i = 0; i < families.size(); ++i) {
            // A name with an apostrophe in it needs double quotes around it, and these have to be
            // written as entities, because the style attribute itself stands in double quotes.
            const QLatin1StringView quote = families[i].contains(u'\'') ? QLatin1StringView("&quot;") : QLatin1StringView("'");
            if (i) out += u',';
            out += quote;
            out += escaped(families[i]);
            out += quote;
        }
        out += u';';
    }
    // A point size that differs from the default comes before a size step; when it equals the
    // default, a step that is set is still written.
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() != defaults.fontPointSize()) {
        out += QLatin1String(" font-size:") + QString::number(format.fontPointSize()) + QLatin1String("pt;");
    } else if (format.hasProperty(QTextFormat::FontSizeAdjustment)) {
        static const char* const names[] = {"small", "medium", "large", "x-large", "xx-large"};
        // Shifts the steps -1 to 3 to the indexes 0 to 4. A step outside that range writes
        // nothing.
        const int index = format.intProperty(QTextFormat::FontSizeAdjustment) + 1;
        if (index >= 0 && index <= 4) out += QLatin1String(" font-size:") + QLatin1String(names[index]) + u';';
    }
    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() != defaults.fontWeight())
        out += QLatin1String(" font-weight:") + QString::number(format.fontWeight()) + u';';
    if (format.hasProperty(QTextFormat::FontItalic) && format.fontItalic() != defaults.fontItalic())
        out += format.fontItalic() ? QLatin1String(" font-style:italic;") : QLatin1String(" font-style:normal;");
    if ((format.hasProperty(QTextFormat::FontUnderline) || format.hasProperty(QTextFormat::TextUnderlineStyle)) &&
        format.fontUnderline() != defaults.fontUnderline())
        out += format.fontUnderline() ? QLatin1String(" text-decoration: underline;") : QLatin1String(" text-decoration:none;");
    // A format without a foreground has a brush of style NoBrush; it has no colour to write even
    // where the defaults have one.
    if (format.foreground() != defaults.foreground() && format.foreground().style() != Qt::NoBrush)
        out += QLatin1String(" color:") + format.foreground().color().name() + u';';
    return out;
}

// Writes one document, once: run() appends to `out_` and the tables fill as it goes. `defaults_`
// is what a format is compared with, so that only differences are written; it is the document's
// font, and within a list item with a style of its own that item's format on top.
class Writer {
public:
    explicit Writer(const QTextDocument* document) : document_(document)
    {
        defaults_.setFont(document->defaultFont());
    }

    QString run()
    {
        // head() comes from an empty document and would lose the title.
        if (!document_->metaInformation(QTextDocument::DocumentTitle).isEmpty()) unknown();
        const QTextFrame* root = document_->rootFrame();
        // Tables and other frames inside the text are left to Qt's exporter.
        if (!root->childFrames().isEmpty()) unknown();
        QTextFrameFormat plain;
        plain.setMargin(document_->documentMargin());
        // The root frame may hold nothing but the document's margin; a background, for example, is
        // refused.
        if (root->frameFormat() != plain) unknown();
        // A guess at the final length that saves regrowing the string; a wrong guess does no harm
        // to the result.
        out_.reserve(document_->characterCount() * 2 + 4096);
        out_ += head();
        for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) write_block(block);
        out_ += QLatin1String("</body></html>");
        return out_;
    }

private:
    // Everything up to the end of the body's start tag: that of an empty document in the same font.
    QString head() const
    {
        // An empty document is exported to get the head in the form of the Qt in use, with the
        // body style for this font.
        QTextDocument empty;
        empty.setDefaultFont(document_->defaultFont());
        const QString html = empty.toHtml();
        const qsizetype body = html.indexOf(QLatin1String("<body"));
        const qsizetype end = body < 0 ? -1 : html.indexOf(u'>', body);
        if (end < 0) unknown();
        return html.left(end + 1);
    }

    // `format` checked once per format of the document.
    const QTextCharFormat& char_format(int index, const QTextCharFormat& format)
    {
        // The index names a format within the document, so a format that passed once need not be
        // checked again for later blocks and fragments.
        if (!checked_chars_.contains(index)) {
            check_char_format(format);
            checked_chars_.insert(index);
        }
        return format;
    }

    // Writes one block with the list tags that open before it and close after it. Qt holds list
    // items as a flat row of blocks, so the nesting of the HTML has to be worked out from each
    // item's place in its list and from the block that follows.
    void write_block(const QTextBlock& block)
    {
        const QTextBlockFormat format = block.blockFormat();
        if (!checked_blocks_.contains(block.blockFormatIndex())) {
            // Only left-to-right paragraphs pass, so the direction need not be asked per paragraph.
            check_block_format(format);
            checked_blocks_.insert(block.blockFormatIndex());
        }
        // A block without a user state reports -1.
        if (block.userState() != -1) unknown();
        const QTextCharFormat block_chars = char_format(block.charFormatIndex(), block.charFormat());

        out_ += u'\n';
        const QTextCharFormat saved_defaults = defaults_;
        // Tells the tables which defaults a text was made against: 0 for the document's, otherwise
        // the item's character format index plus 1, so that index 0 stays distinct from "none".
        int defaults_id = 0;
        QTextList* list = block.textList();
        int item = 0;
        if (list) {
            // Blocks come in document order, and so do the items of each list.
            item = items_seen_[list]++;
            // The list's start tag goes before its first item.
            if (item == 0) {
                const QTextListFormat list_format = list->format();
                check_list_format(list_format);
                out_ += list_format.style() == QTextListFormat::ListDecimal ? QLatin1String("<ol") : QLatin1String("<ul");
                out_ += QLatin1String(" style=\"margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: 0px;");
                if (list_format.hasProperty(QTextFormat::ListIndent))
                    out_ += QLatin1String(" -qt-list-indent: ") + QString::number(list_format.indent()) + u';';
                out_ += QLatin1String("\">\n");
            }
            out_ += QLatin1String("<li");
            // An item's own character format, against the document's (restored after every block).
            auto own = item_styles_.constFind(block.charFormatIndex());
            if (own == item_styles_.constEnd()) {
                // `defaults_` is still the document's here, so the entry depends on the character
                // format alone and can be kept under its index.
                const QTextCharFormat diff = difference_of(defaults_, block_chars);
                own = item_styles_.insert(block.charFormatIndex(),
                                          diff.properties().isEmpty() ? std::optional<QString>()
                                                                      : std::optional(char_style_text(diff, defaults_)));
            }
            // No value means no attribute at all. A value that is an empty text still writes the
            // attribute, and the item's format still becomes the default.
            if (*own) {
                out_ += QLatin1String(" style=\"") + **own + u'"';
                // What the item's style already says is not repeated inside it: in an item with
                // weight 700, a fragment of weight 700 needs no span for it.
                defaults_.merge(block_chars);
                defaults_id = block.charFormatIndex() + 1;
            }
        }

        const int level = format.headingLevel();
        const bool heading = level > 0 && level <= 6;
        if (!list) out_ += heading ? QStringLiteral("<h%1").arg(level) : QStringLiteral("<p");
        // A block without fragments has no text.
        const bool empty = block.begin().atEnd();
        out_ += block_attributes(block, format, block_chars, empty, defaults_id);
        out_ += u'>';
        if (empty) out_ += QLatin1String("<br />");
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) write_fragment(it.fragment(), defaults_id);

        if (list) {
            QString close = QStringLiteral("</li>");
            // `item` counts from 0, so the last of three items is number 2.
            const bool last = item == list->count() - 1;
            if (last) close += list->format().style() == QTextListFormat::ListDecimal ? QLatin1String("</ol>") : QLatin1String("</ul>");
            const QTextBlock next = block.next();
            // An item followed by the first item of a deeper list stays open around that list.
            if (next.isValid() && next.textList() && next.textList()->item(0) == next &&
                next.textList()->format().indent() > list->format().indent()) {
                QString pending;
                // For the last item of a list that is itself nested, the tags still owed to the
                // outer item are joined behind its own, so that one entry closes both levels.
                if (!closing_.isEmpty() && last) pending = closing_.takeLast();
                pending.prepend(close);
                // Held back instead of written. With item A, nested items B and C, then D: A
                // stores "</li>", B writes its own, C writes "</li></ul>" and then A's stored
                // "</li>", and D follows in the outer list.
                closing_ << pending;
            } else if (last) {
                out_ += close;
                if (!closing_.isEmpty()) out_ += closing_.takeLast();
            } else {
                out_ += close;
            }
        } else {
            out_ += heading ? QStringLiteral("</h%1>").arg(level) : QStringLiteral("</p>");
        }
        // The item's format must not reach into the next block.
        defaults_ = saved_defaults;
    }

    QString block_attributes(const QTextBlock& block, const QTextBlockFormat& format, const QTextCharFormat& block_chars,
                             bool empty, int defaults_id)
    {
        // Packs what the text depends on into one number: the block format index from bit 42, and
        // for an empty block also the character format index from bit 21, the defaults' id in the
        // low bits, and bit 63 as a mark. The parts stay apart as long as each is below 2^21, or
        // 2097152. A block with text depends on its block format alone.
        const quint64 key = (quint64(quint32(block.blockFormatIndex())) << 42) |
                            (empty ? (quint64(quint32(block.charFormatIndex())) << 21) | quint64(quint32(defaults_id)) | (1ull << 63) : 0);
        if (const auto it = block_texts_.constFind(key); it != block_texts_.constEnd()) return *it;
        QString out = QStringLiteral(" style=\"");
        // Comes first, because block_style() takes character declarations only behind it.
        if (empty) out += QLatin1String("-qt-paragraph-type:empty;");
        out += QLatin1String(" margin-top:") + QString::number(format.topMargin()) + QLatin1String("px;");
        out += QLatin1String(" margin-bottom:") + QString::number(format.bottomMargin()) + QLatin1String("px;");
        out += QLatin1String(" margin-left:") + QString::number(format.leftMargin()) + QLatin1String("px;");
        out += QLatin1String(" margin-right:") + QString::number(format.rightMargin()) + QLatin1String("px;");
        out += QLatin1String(" -qt-block-indent:") + QString::number(format.indent()) + u';';
        out += QLatin1String(" text-indent:") + QString::number(format.textIndent()) + QLatin1String("px;");
        // An empty block has no fragment to carry its character format, so the paragraph's style
        // has to hold it.
        if (empty) {
            const QTextCharFormat diff = difference_of(defaults_, block_chars);
            if (!diff.properties().isEmpty()) out += char_style_text(diff, defaults_);
        }
        out += u'"';
        block_texts_.insert(key, out);
        return out;
    }

    // Writes one run of equally formatted text. The tags around it depend only on the format and
    // the defaults in force, so they are made once for each such pair.
    void write_fragment(const QTextFragment& fragment, int defaults_id)
    {
        const int index = fragment.charFormatIndex();
        const quint64 key = (quint64(quint32(index)) << 32) | quint32(defaults_id);
        auto it = span_texts_.constFind(key);
        if (it == span_texts_.constEnd()) {
            const QTextCharFormat format = char_format(index, fragment.charFormat());
            Span span;
            // The link goes outside and the span inside. The reader wants a span right behind a
            // link's start tag, so a link whose style text is empty is read back by Qt's importer.
            if (format.isAnchor()) {
                span.open = QLatin1String("<a href=\"") + escaped(format.anchorHref()) + QLatin1String("\">");
                span.close = QStringLiteral("</a>");
            }
            const QString style = char_style_text(format, defaults_);
            if (!style.isEmpty()) {
                span.open += QLatin1String("<span style=\"") + style + QLatin1String("\">");
                // Put in front, so that the end tags come in reverse order: "</span></a>".
                span.close.prepend(QLatin1String("</span>"));
            }
            it = span_texts_.insert(key, span);
        }
        out_ += it->open;
        const QString text = fragment.text();
        // Start of the stretch not yet written. For "a<b" the loop stops at 1, writes "a" and
        // "&lt;" and sets this to 2; the "b" is written after the loop.
        qsizetype run = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            QLatin1StringView replacement;
            switch (text[i].unicode()) {
            case u'<':
                replacement = QLatin1StringView("&lt;");
                break;
            case u'>':
                replacement = QLatin1StringView("&gt;");
                break;
            case u'&':
                replacement = QLatin1StringView("&amp;");
                break;
            case u'"':
                replacement = QLatin1StringView("&quot;");
                break;
            case u'\n':
            // A line break within a block; the reader turns both kinds back into a line separator.
            case QChar::LineSeparator:
                replacement = QLatin1StringView("<br />");
                break;
            // Stands in the text for an image or another embedded object.
            case QChar::ObjectReplacementCharacter:
                unknown();
            default:
                // Goes on with the next character; ordinary ones are written in one piece with the
                // stretch they belong to.
                continue;
            }
            out_ += QStringView(text).mid(run, i - run);
            out_ += replacement;
            run = i + 1;
        }
        out_ += QStringView(text).mid(run);
        out_ += it->close;
    }

    struct Span {
        QString open;
        QString close;
    };

    const QTextDocument* document_;
    QString out_;
    QTextCharFormat defaults_;
    // End tags of items that stay open around a nested list, the innermost last.
    QList<QString> closing_;
    // How many items of each list have been written, which is also the number of the next one.
    QHash<const QTextList*, int> items_seen_;
    QSet<int> checked_chars_;
    QSet<int> checked_blocks_;
    QHash<quint64, QString> block_texts_;
    // By character format index; no value where the item needs no style of its own.
    QHash<int, std::optional<QString>> item_styles_;
    QHash<quint64, Span> span_texts_;
};

}  // namespace

// Gives nothing when the document holds something the writer does not cover; what was written up
// to there is dropped with the writer.
std::optional<QString> write_own_html(const QTextDocument* document)
{
    try {
        return Writer(document).run();
    } catch (const Unknown&) {
        // Formats the writer does not know: the caller asks Qt's exporter instead.
        return std::nullopt;
    }
}

// The document's HTML in any case, from the quick writer or else from Qt's exporter.
QString to_html(const QTextDocument* document)
{
    if (std::optional<QString> own = write_own_html(document)) return *own;
    return document->toHtml();
}

}  // namespace notes_html
