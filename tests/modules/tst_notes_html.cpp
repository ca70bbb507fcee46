// The quick reader and writer of the editor's stored HTML against Qt's own importer and exporter:
// for a table of notes in every format the editor makes, the reader builds the document
// QTextDocument::setHtml builds (block by block, fragment by fragment, and in its export) and the
// writer gives toHtml() character for character; anything else is refused, and set_html and
// to_html then give exactly Qt's document and text.
#include "modules/notes_html.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtTest/QTest>

#include <functional>

namespace {

using Build = std::function<void(QTextCursor&)>;

// A document's default font goes into the body style that toHtml() writes, so every document
// compared here starts from this one. With different defaults, equal notes would still give
// different exports.
QFont editor_font()
{
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPointSize(12);
    return font;
}

// What the editor does to every paragraph before it saves.
void space_paragraphs(QTextDocument& document)
{
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // setBlockFormat() replaces the whole format. Starting from a copy of the block's own
        // format keeps its heading level, indent and list while only the margins change.
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(0);
        format.setBottomMargin(12);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}

// The editor's document for a note made by `build` (typed with the toolbar's formats) or read
// from `html` (pasted or loaded), spaced as the editor saves it.
void make_note(QTextDocument& document, const QString& html, const Build& build)
{
    document.setDefaultFont(editor_font());
    // Without html the document stays as constructed, with one empty paragraph. With no `build`
    // either, that is the whole "empty note" row.
    if (!html.isEmpty()) document.setHtml(html);
    if (build) {
        QTextCursor cursor(&document);
        // When both are given, the typed text goes after the loaded text. A default-constructed
        // Build is empty and is never called.
        cursor.movePosition(QTextCursor::End);
        build(cursor);
    }
    // Spacing comes last so that it reaches the paragraphs from the import and those `build`
    // added.
    space_paragraphs(document);
}

// The text the editor stores for that note.
QString stored_text(const QString& html, const Build& build)
{
    QTextDocument document;
    make_note(document, html, build);
    return document.toHtml().trimmed();
}

// Lists the properties as hexadecimal key, value and type name, in key order because QMap is
// sorted: italic switched on reads "2004=true(bool)". A value without a text form, such as a
// brush, shows only its type, so two formats that differ in colour alone print the same.
QString properties_text(const QTextFormat& format)
{
    QStringList parts;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        parts << QStringLiteral("%1=%2(%3)").arg(it.key(), 0, 16).arg(it.value().toString(), it.value().typeName());
    return parts.join(u' ');
}

// The first difference between two documents, or an empty string: text, block and character
// formats (by their properties), lists and fragments.
QString difference(const QTextDocument& a, const QTextDocument& b)
{
    // Equal counts are a precondition of the loop below, which tests only `x` for validity and
    // advances `y` blindly beside it.
    if (a.blockCount() != b.blockCount()) return QStringLiteral("blocks %1 / %2").arg(a.blockCount()).arg(b.blockCount());
    if (a.rootFrame()->frameFormat().properties() != b.rootFrame()->frameFormat().properties())
        return QStringLiteral("root frame");
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid(); x = x.next(), y = y.next()) {
        const QString where = QStringLiteral("block %1 (%2): ").arg(x.blockNumber()).arg(x.text());
        if (x.text() != y.text()) return where + QStringLiteral("text ") + y.text();
        if (x.blockFormat().properties() != y.blockFormat().properties())
            return where + properties_text(x.blockFormat()) + QStringLiteral(" / ") + properties_text(y.blockFormat());
        // The block's own character format does not show in its fragments, yet it styles the list
        // marker and an empty paragraph, so it needs a check of its own.
        if (x.charFormat().properties() != y.charFormat().properties())
            return where + properties_text(x.charFormat()) + QStringLiteral(" / ") + properties_text(y.charFormat());
        // The two lists belong to different documents, so their pointers can never be equal. Only
        // whether each block is in a list at all can be compared here.
        if (bool(x.textList()) != bool(y.textList())) return where + QStringLiteral("list membership");
        // The item number catches lists that were joined or split wrongly: an item that should
        // start a new list at 0 would carry on with the number after the list before it.
        if (x.textList() && (x.textList()->format().properties() != y.textList()->format().properties() ||
                             x.textList()->itemNumber(x) != y.textList()->itemNumber(y)))
            return where + QStringLiteral("list");
        QTextBlock::iterator i = x.begin(), j = y.begin();
        for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
            const QTextFragment f = i.fragment(), g = j.fragment();
            // The block texts are already known to be equal, so a mismatch here means that the
            // formats change at another place, such as "ab" and "c" against "a" and "bc".
            if (f.text() != g.text()) return where + QStringLiteral("fragment ") + f.text() + QStringLiteral(" / ") + g.text();
            if (f.charFormat().properties() != g.charFormat().properties())
                return where + f.text() + QStringLiteral(": ") + properties_text(f.charFormat()) + QStringLiteral(" / ") +
                       properties_text(g.charFormat());
        }
        // The loop stops at the shorter side, so anything left on either one is a difference too.
        if (!i.atEnd() || !j.atEnd()) return where + QStringLiteral("fragment count");
    }
    return {};
}

// The weight is set even when it is QFont::Normal, so unbolded text carries an explicit weight,
// unlike text that never had one.
QTextCharFormat weight(int w)
{
    QTextCharFormat f;
    f.setFontWeight(w);
    return f;
}

// U+2028 breaks the line inside the same block. A newline given to insertText() would start a new
// paragraph instead.
void line_break(QTextCursor& c)
{
    c.insertText(QString(QChar(QChar::LineSeparator)));
}

// Return on an empty list item: the paragraph leaves the list, as the editor's Return does.
void leave_list(QTextCursor& c)
{
    QTextBlock block = c.block();
    if (QTextList* list = block.textList()) list->remove(block);
    // The format is read only after the block has left the list. A copy taken earlier would still
    // name the list, and setting it would put the block back in. Removal also adds the list's
    // indent to the block, which the zero below takes away.
    QTextBlockFormat format = c.blockFormat();
    format.setIndent(0);
    c.setBlockFormat(format);
}

void toolbar_formats(QTextCursor& c)
{
    // Without a format argument insertText() uses the format at the cursor, so this text is plain
    // only in a fresh note. The calls below pass a format, which replaces the one at the cursor
    // and adds nothing to it.
    c.insertText(QStringLiteral("plain "));
    c.insertText(QStringLiteral("bold"), weight(QFont::Bold));
    c.insertText(QStringLiteral(" unbolded"), weight(QFont::Normal));
    QTextCharFormat italic;
    italic.setFontItalic(true);
    c.insertText(QStringLiteral(" italic"), italic);
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    c.insertText(QStringLiteral(" underlined"), underline);
    // Underline and italic are present here and set to false, which differs from plain text, where
    // neither property exists.
    QTextCharFormat undone;
    undone.setFontUnderline(false);
    undone.setFontItalic(false);
    c.insertText(QStringLiteral(" undone"), undone);
    // The first colour is an explicit black, so this run has a foreground of its own although it
    // looks like uncoloured text.
    for (const char* colour : {"#000000", "#0000FF", "#008000", "#FF0000"}) {
        QTextCharFormat f;
        f.setForeground(QColor(QString::fromLatin1(colour)));
        c.insertText(QStringLiteral(" ") + QString::fromLatin1(colour), f);
    }
    // 12 is also the size of editor_font(). That run still states its size, and both the reader
    // and the writer have to keep it.
    for (const int size : {8, 12, 32}) {
        QTextCharFormat f;
        f.setFontPointSize(size);
        c.insertText(QStringLiteral(" size %1").arg(size), f);
    }
    QTextCharFormat family;
    family.setFontFamilies({QStringLiteral("DejaVu Serif")});
    c.insertText(QStringLiteral(" serif"), family);
    // merge() adds the properties of another format to this one. The merged formats do not
    // overlap, so a single run ends up bold, italic, underlined, in the serif family, red and 18
    // points.
    QTextCharFormat all = weight(QFont::Bold);
    all.merge(italic);
    all.merge(underline);
    all.merge(family);
    all.setForeground(QColor(0xFF, 0, 0));
    all.setFontPointSize(18);
    c.insertText(QStringLiteral(" everything"), all);
}

// createList() turns the current paragraph into the first item of a new list, and insertBlock()
// copies the paragraph format, so each new paragraph stays in that list until it is moved. Text
// therefore comes before createList() for a first item and after insertBlock() for the others.
void lists(QTextCursor& c)
{
    c.insertText(QStringLiteral("before"));
    c.insertBlock();
    c.insertText(QStringLiteral("bullet one"));
    QTextList* outer = c.createList(QTextListFormat::ListDisc);
    c.insertBlock();
    c.insertText(QStringLiteral("bullet two"));
    c.insertBlock();
    c.insertText(QStringLiteral("nested numbered"));
    QTextListFormat nested;
    nested.setStyle(QTextListFormat::ListDecimal);
    nested.setIndent(2);
    // This takes the paragraph out of the outer list, where insertBlock() had put it, and makes it
    // the first nested item. The outer list keeps two items for now.
    c.createList(nested);
    c.insertBlock();
    c.insertText(QStringLiteral("nested "));
    c.insertText(QStringLiteral("bold"), weight(QFont::Bold));
    c.insertBlock();
    c.insertText(QStringLiteral("third level"));
    QTextListFormat deeper;
    deeper.setStyle(QTextListFormat::ListDisc);
    deeper.setIndent(3);
    c.createList(deeper);
    c.insertBlock();
    // The new paragraph starts in the third-level list and is moved to the outer one. That list
    // then has three items with both nested lists between the second and the third, so its
    // numbering must resume after them.
    c.block().textList()->remove(c.block());
    outer->add(c.block());
    c.insertText(QStringLiteral("bullet three, after the nested lists"));
    c.insertBlock();
    // insertBlock() made one more item of the outer list. Leaving it gives an ordinary paragraph
    // directly after a list.
    leave_list(c);
    c.insertText(QStringLiteral("after the list"));
    c.insertBlock();
    c.insertText(QStringLiteral("numbered"));
    // The note ends inside this list, so its export has to close the list with no paragraph after
    // it.
    c.createList(QTextListFormat::ListDecimal);
    c.insertBlock();
    c.insertText(QStringLiteral("numbered, last in the note"));
}

void list_items_with_their_own_size(QTextCursor& c)
{
    QTextCharFormat big;
    big.setFontPointSize(20);
    // The block's character format is set besides the text's, so the item as a whole is large and
    // not just its words.
    c.setBlockCharFormat(big);
    c.insertText(QStringLiteral("large item"), big);
    c.createList(QTextListFormat::ListDisc);
    c.insertBlock();
    // This text takes over the large size from the item before it. The bold run after it gets a
    // format with nothing but a weight, so it falls back to the default size within a large item.
    c.insertText(QStringLiteral("another, "));
    c.insertText(QStringLiteral("bold"), weight(QFont::Bold));
}

// A list item underlined as a whole, with text in it that is not: Qt writes that text's
// "text-decoration:none", which only its own importer reads.
void plain_text_in_an_underlined_item(QTextCursor& c)
{
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    c.setBlockCharFormat(underline);
    c.insertText(QStringLiteral("underlined "), underline);
    c.createList(QTextListFormat::ListDisc);
    QTextCharFormat plain;
    // The false value must be explicit, since the export writes "text-decoration:none" only for
    // text that states it has no underline.
    plain.setFontUnderline(false);
    c.insertText(QStringLiteral("plain"), plain);
}

// This note serves the reader's refusal table only: read_own_html() must turn it down and
// set_html() must still give Qt's document.
void empty_list_items(QTextCursor& c)
{
    c.insertText(QStringLiteral("plain paragraph"), weight(QFont::Bold));
    c.insertBlock();
    c.createList(QTextListFormat::ListDisc);  // empty first item
    QTextCharFormat big;
    big.setFontPointSize(20);
    c.insertBlock(QTextBlockFormat(), big);
    c.insertText(QStringLiteral("large item"), big);
    c.insertBlock(QTextBlockFormat(), weight(QFont::Bold));  // empty, after a large one, in bold
    QTextCharFormat small;
    small.setFontPointSize(9);
    c.insertBlock(QTextBlockFormat(), small);  // empty in a size of its own
    c.insertBlock();
    c.insertText(QStringLiteral("text again"));
    c.insertBlock();
    QTextListFormat nested;
    nested.setIndent(2);
    c.createList(nested);  // an empty first item of a nested list
}

void line_breaks_and_empty_paragraphs(QTextCursor& c)
{
    c.insertBlock();  // the first paragraph stays empty
    c.insertText(QStringLiteral("line one"));
    line_break(c);
    c.insertText(QStringLiteral("line two"));
    line_break(c);
    // Two separators in a row at the end leave an empty line inside the paragraph, which must not
    // turn into a paragraph of its own.
    line_break(c);
    c.insertBlock();
    c.insertText(QStringLiteral("ends in a break"), weight(QFont::Bold));
    // The separator takes the bold format of the text before it, so text and break form one
    // fragment.
    line_break(c);
    c.insertBlock();
    QTextCharFormat big;
    big.setFontPointSize(24);
    c.setBlockCharFormat(big);  // an empty paragraph in a size of its own
    c.insertBlock();
    c.insertBlock();  // and one at the end
}

void text_of_every_kind(QTextCursor& c)
{
    c.insertText(QStringLiteral("  Ωμέγα 🧪 \"quoted\" <tag> & amp; a&nbsp;b\u00a0c\ttab  double  blanks  "));
    c.insertBlock();
    c.insertText(QStringLiteral("p < .05 and n > 30; 中文; العربية; ẞ"));
}

}  // namespace

// addColumn() and QFETCH carry a Build in a QVariant, which needs the type declared. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Build)

class TestNotesHtml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slot with the "_data" suffix first and then runs its partner once per row.
    // Renaming one of the two alone would leave the QFETCH calls without a table.
    void own_formats_are_read_and_written_as_qt_does_data();
    void own_formats_are_read_and_written_as_qt_does();
    void other_html_is_left_to_qt_data();
    void other_html_is_left_to_qt();
    void other_formats_are_written_by_qt_data();
    void other_formats_are_written_by_qt();
};

void TestNotesHtml::own_formats_are_read_and_written_as_qt_does_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<Build>("build");
    QTest::addColumn<bool>("readable");  // false: only the writer knows this note's formats
    QTest::newRow("empty note") << QString() << Build() << true;
    QTest::newRow("toolbar formats") << QString() << Build(toolbar_formats) << true;
    QTest::newRow("lists, nested and ended") << QString() << Build(lists) << true;
    QTest::newRow("list items with their own size") << QString() << Build(list_items_with_their_own_size) << true;
    QTest::newRow("line breaks and empty paragraphs") << QString() << Build(line_breaks_and_empty_paragraphs) << true;
    QTest::newRow("non-ASCII, entities, blanks") << QString() << Build(text_of_every_kind) << true;
    // The quick reader never sees this markup. make_note() imports it with Qt, and the export of
    // that document is what gets read, which also holds for the other html rows of this table.
    QTest::newRow("pasted simple markup")
        << QStringLiteral("<p><b>Bold</b> <i>italic</i> <u>under</u> <span style='color:#ff0000'>red</span> "
                          "a &lt; b &amp; c</p><p>line one<br>line two</p><ul><li>first</li><li>second</li></ul>"
                          "<ol><li>uno</li></ol><p>Ωμέγα 🧪</p>")
        << Build() << true;
    // h1 to h5 are read, while h6 has a row in the refused table. The third-level heading changes
    // format at a comma and not at a blank, because a blank at that place is refused too.
    QTest::newRow("headings") << QStringLiteral("<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5>"
                                                "<h3><u>Under</u>,<i>italic</i>-heading</h3><p>after</p>")
                              << Build() << true;
    // The first address holds an escaped ampersand and percent-encoded quotes, which must come
    // through both directions unchanged. The second link contains a colour of its own on top of
    // the link's format.
    QTest::newRow("links") << QStringLiteral("<p>See <a href=\"https://doi.org/10.1000/x?a=1&amp;b=%22q%22\">the "
                                             "paper</a> and <a href='https://example.org/'><span style='color:#000000'>"
                                             "this</span></a>.</p>")
                           << Build() << true;
    // A size that is no whole number, a weight that is neither normal nor bold, and a family list
    // with a quoted name and a fallback.
    QTest::newRow("fractional size and several families")
        << QStringLiteral("<p><span style=\"font-size:10.5pt\">half</span> "
                          "<span style=\"font-family:'Times New Roman', serif; font-weight:600\">semi</span></p>")
        << Build() << true;
    QTest::newRow("formats typed after loading") << QStringLiteral("<ul><li>item</li></ul><p>text</p>")
                                                 << Build([](QTextCursor& c) {
                                                        c.insertBlock();
                                                        toolbar_formats(c);
                                                        // "before" follows directly on the " everything" run
                                                        // and takes over its format, so the lists here start
                                                        // from formatted text, unlike in the row for lists
                                                        // alone.
                                                        lists(c);
                                                    })
                                                 << true;
    // The writer must still match Qt for this note. The reader must refuse it, and the test ends
    // there.
    QTest::newRow("plain text in an underlined item") << QString() << Build(plain_text_in_an_underlined_item) << false;
}

void TestNotesHtml::own_formats_are_read_and_written_as_qt_does()
{
    QFETCH(QString, html);
    QFETCH(Build, build);
    QFETCH(bool, readable);
    QTextDocument source;
    make_note(source, html, build);
    const QString stored = source.toHtml().trimmed();
    // The writer gives Qt's export of the editor's document, character for character.
    const std::optional<QString> written = notes_html::write_own_html(&source);
    // A failed QVERIFY returns from the test, so an empty optional is never dereferenced on the
    // next line.
    QVERIFY(written);
    QCOMPARE(*written, source.toHtml());

    // The reference is Qt's reading of the stored text and not `source`, since exporting and
    // importing again need not give back the same properties.
    QTextDocument by_qt;
    by_qt.setDefaultFont(editor_font());
    by_qt.setHtml(stored);
    QTextDocument quick;
    quick.setDefaultFont(editor_font());
    QCOMPARE(notes_html::read_own_html(&quick, stored), readable);
    if (!readable) return;

    // This runs before the exports are compared because its message names the block and the
    // property, where a failed comparison of exports shows two long strings.
    const QString diff = difference(by_qt, quick);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(quick.toHtml(), by_qt.toHtml());
    QCOMPARE(quick.toPlainText(), by_qt.toPlainText());
    // Reading counts as loading and not as an edit. An undo step here could take a freshly opened
    // note back to an empty one.
    QVERIFY(!quick.isUndoAvailable());
    // And of the document read back.
    QCOMPARE(notes_html::write_own_html(&quick).value_or(QString()), by_qt.toHtml());

    // Through set_html, even into a document that held text before.
    QTextDocument reused;
    reused.setDefaultFont(editor_font());
    reused.setPlainText(QStringLiteral("earlier text"));
    // True means that the quick reader did the work. The refused notes below expect false from the
    // same call.
    QVERIFY(notes_html::set_html(&reused, stored));
    QCOMPARE(reused.toHtml(), by_qt.toHtml());
}

void TestNotesHtml::other_html_is_left_to_qt_data()
{
    QTest::addColumn<QString>("html");
    // The "toolbar formats" row above shows that this text is readable. The last five rows each
    // spoil it in one way, so a refusal there comes from that change.
    const QString own = stored_text(QString(), toolbar_formats);
    // This row and the next are not Qt exports at all. The rows after them are genuine exports
    // that hold something the reader does not take.
    QTest::newRow("web page") << QStringLiteral("<html><body><p><b>Bold</b> text</p><script>x()</script></body></html>");
    QTest::newRow("plain text") << QStringLiteral("just text");
    QTest::newRow("table") << stored_text(QStringLiteral("<table><tr><td>cell</td></tr></table>"), {});
    QTest::newRow("image") << stored_text(QStringLiteral("<p>a<img src=\"data:image/png;base64,AAAA\"></p>"), {});
    QTest::newRow("h6") << stored_text(QStringLiteral("<h6>small heading</h6>"), {});
    QTest::newRow("centred") << stored_text(QStringLiteral("<p align=\"center\">centred</p>"), {});
    QTest::newRow("background colour") << stored_text(QStringLiteral("<p><span style=\"background-color:#ffff00\">hi</span></p>"), {});
    QTest::newRow("strike-through") << stored_text(QStringLiteral("<p><s>gone</s></p>"), {});
    QTest::newRow("translucent colour") << stored_text(QString(), [](QTextCursor& c) {
        QTextCharFormat f;
        f.setForeground(QColor(255, 0, 0, 128));
        c.insertText(QStringLiteral("faint"), f);
    });
    // Double blanks are read in ordinary paragraphs, as text_of_every_kind() shows. In a heading
    // the same blanks must lead to a refusal.
    QTest::newRow("heading with folded blanks") << stored_text(QString(), [](QTextCursor& c) {
        QTextBlockFormat heading;
        heading.setHeadingLevel(2);
        c.setBlockFormat(heading);
        c.insertText(QStringLiteral("two  blanks"));
    });
    QTest::newRow("heading with a blank at a change of format")
        << stored_text(QStringLiteral("<h3><i>Slanted</i> heading</h3>"), {});
    QTest::newRow("empty list items") << stored_text(QString(), empty_list_items);
    QTest::newRow("cut short") << own.left(own.size() / 2);
    // replace() changes every occurrence, so "unbolded" gets the entity as well as "bold".
    QTest::newRow("unknown entity") << QString(own).replace(QStringLiteral("bold"), QStringLiteral("b&eacute;ld"));
    QTest::newRow("numbered entity") << QString(own).replace(QStringLiteral("bold"), QStringLiteral("b&#150;ld"));
    // The added tags balance: the exact style matches only the bold run, and "bold</span>" does
    // not occur in "unbolded</span>". The refusal is thus for the tag itself and not for broken
    // nesting.
    QTest::newRow("unknown tag") << QString(own).replace(QStringLiteral("<span style=\" font-weight:700;\">"),
                                                         QStringLiteral("<span style=\" font-weight:700;\"><b>"))
                                            .replace(QStringLiteral("bold</span>"), QStringLiteral("bold</b></span>"));
    QTest::newRow("nothing after the body") << QString(own).remove(QStringLiteral("</body></html>"));
}

void TestNotesHtml::other_html_is_left_to_qt()
{
    QFETCH(QString, html);
    QTextDocument quick;
    quick.setDefaultFont(editor_font());
    QVERIFY(!notes_html::read_own_html(&quick, html));
    // A refusal must leave the document as it was, with its single empty block and no half-read
    // note in it.
    QVERIFY(quick.isEmpty());
    QCOMPARE(quick.blockCount(), 1);

    QTextDocument by_qt;
    by_qt.setDefaultFont(editor_font());
    by_qt.setHtml(html);
    // False reports that Qt did the import. The document must be complete all the same, as the
    // comparison below checks.
    QVERIFY(!notes_html::set_html(&quick, html));
    const QString diff = difference(by_qt, quick);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(quick.toHtml(), by_qt.toHtml());
    // Written back, such a note is Qt's export too, by the writer or by Qt.
    QCOMPARE(notes_html::to_html(&by_qt), by_qt.toHtml());
}

void TestNotesHtml::other_formats_are_written_by_qt_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<Build>("build");
    QTest::newRow("table") << QStringLiteral("<p>a</p><table><tr><td>cell</td></tr></table>") << Build();
    QTest::newRow("image") << QStringLiteral("<p>a<img src=\"data:image/png;base64,AAAA\"></p>") << Build();
    QTest::newRow("centred") << QStringLiteral("<p align=\"center\">centred</p>") << Build();
    QTest::newRow("right to left") << QStringLiteral("<p dir=\"rtl\">right</p>") << Build();
    QTest::newRow("background colour") << QStringLiteral("<p><span style=\"background-color:#ffff00\">hi</span></p>")
                                       << Build();
    QTest::newRow("strike-through") << QStringLiteral("<p><s>gone</s></p>") << Build();
    // Disc and decimal lists are written by the quick writer in lists(). Another marker style goes
    // to Qt.
    QTest::newRow("square bullets") << QStringLiteral("<ul type=\"square\"><li>item</li></ul>") << Build();
    QTest::newRow("translucent colour") << QString() << Build([](QTextCursor& c) {
        QTextCharFormat f;
        f.setForeground(QColor(255, 0, 0, 128));
        c.insertText(QStringLiteral("faint"), f);
    });
    // The title belongs to the document's meta information and shows in no block, so a writer that
    // looked only at the text would lose it.
    QTest::newRow("a title") << QStringLiteral("<html><head><title>T</title></head><body><p>x</p></body></html>")
                             << Build();
}

void TestNotesHtml::other_formats_are_written_by_qt()
{
    QFETCH(QString, html);
    QFETCH(Build, build);
    QTextDocument document;
    make_note(document, html, build);
    // make_note() has spaced the paragraphs as for a readable note, so margins are not what the
    // writer refuses. to_html() must then fall back to Qt's export.
    QVERIFY(!notes_html::write_own_html(&document));
    QCOMPARE(notes_html::to_html(&document), document.toHtml());
}

// Fonts and text documents need a GUI application object, which this macro creates.
QTEST_MAIN(TestNotesHtml)
#include "tst_notes_html.moc"
