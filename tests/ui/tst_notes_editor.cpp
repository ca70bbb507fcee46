// The notes editor: saving (new title, update, empty note, vanished notebook, failing store),
// the close prompt on every path, paragraph spacing, formatting, lists, the HTML round trip,
// citations, paraphrasing through the fake chat server, and pasted web pages that must fetch
// nothing.
#include "main.h"
#include "modules/notes.h"
#include "modules/notes_html.h"
#include "modules/sqlite_db.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "ui/notes_editor.h"
#include "ui/paraphrase_dialog.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>

#include <memory>

using testsupport::FakeReply;

namespace {

// The paraphrase tests pass this key to FakeAiService, so the chat calls are answered by the local
// fake server set up there.
const QString KEY = QStringLiteral("sk-notes-editor-test");

// A widget that carries the model the way the library window does.
class ModelCarrier : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString current_gpt_model READ current_gpt_model)
public:
    explicit ModelCarrier(const QString& model) : model_(model) {}
    // Backs the Qt property of the same name, so the model can be read from a plain QWidget
    // pointer through the meta-object system, without the reader including this class.
    QString current_gpt_model() const { return model_; }

private:
    QString model_;
};

// Sends a key press and release for each character, so the text goes through the editor's own key
// handling and lands at its visible cursor. Inserting through a QTextCursor would skip that
// handling and would also write into a read-only editor.
void type_text(QWidget* w, const QString& text)
{
    QTest::keyClicks(w, text);
}

QString model_of(const testsupport::RecordedRequest& r)
{
    return QString::fromStdString(r.json["model"].get<std::string>());
}

// The authors string mixes a place in brackets with an ampersand on purpose: the citation tests
// expect just "Smith" and "Chen" out of it. The id is what the Vancouver row prints, so a
// different default changes "[12]" there.
FieldMap article(qint64 id = 12)
{
    return FieldMap{{"id", id}, {"title", "Trust in teams"}, {"authors", "Smith, J. (Leeds) & Chen, L."}, {"year", "2020"}};
}

// Returns an empty array when the file cannot be opened. The pasted page would then carry an image
// without bytes, and the 4 by 4 size check on the inline image would fail.
QByteArray read_png_base64(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toBase64() : QByteArray();
}

// The user message is an instruction, a blank line, then the note text. Cutting at the first blank
// line keeps everything after it, including later blank lines: "Do this\n\nA\n\nB" gives "A\n\nB".
// A message without a blank line gives an empty string.
QString sent_text(const testsupport::RecordedRequest& r)
{
    const QString user = QString::fromStdString(r.json["messages"][1]["content"].get<std::string>());
    return user.section(QStringLiteral("\n\n"), 1);
}

// Runs the statement in a unit of work of its own and commits it, so that a trigger created here
// is in force when the editor saves later.
void exec_sql(const char* sql)
{
    sqlite_db::UnitOfWork uow;
    uow->exec(sql);
    uow.commit();
}

}  // namespace

// Drives real NotesEditor windows against a store made anew for each test. Qt Test calls init()
// and cleanup() around every test function and every data row, and fills a row table from the slot
// with the same name plus "_data". The dialog answers, the dialog history and the database engine
// are shared by the whole program. A test therefore queues its answers before the call that asks
// the question, and then reads the history to see what was asked.
class TestNotesEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void window_and_toolbar();
    void new_title_is_stored_on_first_save_only();
    void later_saves_update_by_id();
    void empty_note_is_never_stored_data();
    void empty_note_is_never_stored();
    void close_prompt_data();
    void close_prompt();
    void vanished_notebook_is_reported_and_text_kept();
    void failing_store_on_save_keeps_window();
    void return_spaces_paragraphs_and_shift_return_breaks_lines();
    void bold_without_selection_formats_word_and_typing();
    void toggles_at_a_word_end_format_what_is_typed_data();
    void toggles_at_a_word_end_format_what_is_typed();
    void lists_and_boxes();
    void html_round_trip();
    void long_note_arrives_later_and_nothing_overwrites_it();
    void failed_background_load_never_saves_over_the_note();
    void long_saved_note_takes_input_before_it_is_laid_out();
    void citation_data();
    void citation();
    void citation_without_article();
    void paraphrase_sends_selection_or_whole_note();
    void paraphrase_failure_leaves_note();
    void paraphrase_retries_unavailable_gpt4_once_data();
    void paraphrase_retries_unavailable_gpt4_once();
    void window_paints_while_paraphrasing();
    void pasted_web_page_fetches_nothing();
    void grab_formatted_note();

private:
    // Held by pointer so that each test gets a new directory and cleanup() decides when the old
    // one goes, which has to be after the database engine has been closed.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

// The directory has to exist before the notebook tables are created, so that they are created in
// it. The dialog reset matters because tests compare the history with exact sizes and read entries
// by index from 0.
void TestNotesEditor::init()
{
    data_ = std::make_unique<testsupport::TempDataDir>();
    notes::init_notebooks_db();
    dialogs::reset();
    dialogs::set_show_unanswered(false);
}

// A failed QCOMPARE or QVERIFY returns from the test at once and can leave editors made with new
// behind. They are removed first, while store and dialogs still exist, then the engine is closed,
// and last the directory with the database goes.
void TestNotesEditor::cleanup()
{
    // Guarded pointers, because deleting one editor could take another with it if they were parent
    // and child. Such an entry turns null, and deleting null does nothing.
    QList<QPointer<NotesEditor>> left;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<NotesEditor*>(w)) left << e;
    for (const QPointer<NotesEditor>& e : left) delete e.data();
    dialogs::reset();
    sqlite_db::dispose_engine();
    data_.reset();
}

void TestNotesEditor::window_and_toolbar()
{
    // The blanks around the title are there to show that the editor trims it before using it.
    NotesEditor editor(QStringLiteral("  Ideas  "));
    QCOMPARE(editor.windowTitle(), QStringLiteral("Notebook: Ideas"));
    QCOMPARE(editor.size(), QSize(950, 550));
    QCOMPARE(editor.status_label()->text(), QString());
    NotesEditorWidget* w = editor.editor_widget();
    // The label is also the failure message, so a missing action is named in the test output.
    for (const char* t : {"Undo", "Redo", "Bold", "Italic", "Underline", "Bullet List", "Numbered List",
                          "Insert in text citation at cursor", "Paraphrase selection or current paragraph"})
        QVERIFY2(w->action(QString::fromLatin1(t)), t);
    QCOMPARE(w->size_box()->currentText(), QStringLiteral("12"));
    QCOMPARE(w->style_box()->count(), 4);
    QCOMPARE(w->color_box()->itemText(3), QStringLiteral("Red"));
    QVERIFY(!w->action(QStringLiteral("Undo"))->isEnabled());
    QCOMPARE(w->text_edit()->font().pointSize(), 12);
    // A toolbar that takes no focus leaves the keyboard in the text while its controls are used,
    // so typing goes on where it was.
    QCOMPARE(w->toolbar()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w->style_box()->focusPolicy(), Qt::NoFocus);
    // Focus given to the window goes straight to the text, so the user can type without clicking
    // into it first.
    QCOMPARE(editor.focusProxy(), w->text_edit());
}

void TestNotesEditor::new_title_is_stored_on_first_save_only()
{
    testsupport::LogCapture log;
    NotesEditor editor(QStringLiteral("Fresh"));
    NotesEditorWidget* w = editor.editor_widget();
    // No id means that no stored notebook stands behind this editor. Typing must not change that:
    // the title is looked up again below before the save and must still be missing.
    QVERIFY(!w->notebook_id());
    type_text(w->text_edit(), QStringLiteral("first words"));
    QVERIFY(w->is_dirty());
    QCOMPARE(editor.status_label()->text(), QStringLiteral("Unsaved changes"));
    QVERIFY(!notes::get_notebook_by_title(QStringLiteral("Fresh")));
    QVERIFY(w->on_save());
    const std::optional<notes::Notebook> stored = notes::get_notebook_by_title(QStringLiteral("Fresh"));
    QVERIFY(stored);
    // The editor takes over the id of the notebook it has just created. Later saves depend on it,
    // since they update by id and not by title.
    QCOMPARE(w->notebook_id(), stored->id);
    QVERIFY(stored->content.contains(QStringLiteral("first words")));
    QVERIFY(!w->is_dirty());
    // Success shows in two places, the lasting state label and the message in the status bar, and
    // both have to be set.
    QCOMPARE(editor.status_label()->text(), QStringLiteral("Saved"));
    QCOMPARE(editor.statusBar()->currentMessage(), QStringLiteral("Saved"));
    QVERIFY(log.lines(QStringLiteral("INFO")).count(QStringLiteral("Created notebook: Fresh")) >= 1);
}

void TestNotesEditor::later_saves_update_by_id()
{
    // Stored before the editor is opened, because the editor looks its title up when it is
    // constructed.
    const notes::Notebook n = notes::create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>stored</p>"));
    NotesEditor editor(QStringLiteral("Ideas"));
    NotesEditorWidget* w = editor.editor_widget();
    QCOMPARE(w->notebook_id(), n.id);
    QCOMPARE(w->text_edit()->toPlainText(), QStringLiteral("stored"));
    // Filling the document while loading must not count as an edit, or an untouched note would ask
    // to be saved on closing.
    QVERIFY(!w->is_dirty());
    // textCursor() returns a copy, so moving it has no effect on the editor until setTextCursor()
    // hands it back.
    QTextCursor c = w->text_edit()->textCursor();
    c.movePosition(QTextCursor::End);
    w->text_edit()->setTextCursor(c);
    type_text(w->text_edit(), QStringLiteral(" and more"));
    // Renamed meanwhile: the editor keeps saving to the same notebook by its id.
    notes::rename_notebook(n.id, QStringLiteral("Renamed"));
    QVERIFY(w->on_save());
    // Exactly one title also proves that the save did not create a second notebook under the old
    // name "Ideas".
    QCOMPARE(notes::get_all_notebook_titles(), QStringList{QStringLiteral("Renamed")});
    QVERIFY(notes::get_notebook_by_id(n.id)->content.contains(QStringLiteral("stored and more")));
    // The comparison is strict: the time the editor holds must have moved past the one from the
    // notebook's creation.
    QVERIFY(w->updated() > n.updated_at);
}

// The rows differ in markup but hold no visible text. Qt exports a whole HTML page even for an
// empty document, so emptiness has to be judged by the text and not by the length of the HTML.
void TestNotesEditor::empty_note_is_never_stored_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("nothing") << QString();
    QTest::newRow("blanks") << QStringLiteral("<p>   </p>");
    QTest::newRow("empty paragraphs") << QStringLiteral("<p></p><p><br></p><p>\t</p>");
}

void TestNotesEditor::empty_note_is_never_stored()
{
    QFETCH(QString, html);
    NotesEditor editor(QStringLiteral("Blank"));
    editor.editor_widget()->text_edit()->setHtml(html);
    // Queued beforehand because on_save() shows its message box before it returns.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!editor.editor_widget()->on_save());
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Empty"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("Cannot save an empty notebook."));
    // A refused save must not leave an empty notebook of that title behind either.
    QVERIFY(notes::get_all_notebook_titles().isEmpty());
}

void TestNotesEditor::close_prompt_data()
{
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<int>("answer");  // QMessageBox button, or -1 for none expected
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored");  // content expected afterwards (plain text)
    QTest::newRow("clean closes without a question") << false << -1 << true << "before";
    QTest::newRow("cancel stays open") << true << int(QMessageBox::Cancel) << false << "before";
    // Escape is used here as a marker for a dismissed dialog rather than a button that was
    // pressed. The test turns it into the cancel() answer.
    QTest::newRow("escape stays open") << true << int(QMessageBox::Escape) << false << "before";
    QTest::newRow("no closes without saving") << true << int(QMessageBox::No) << true << "before";
    // The dirty rows append ", after" to the stored "before", so this text in the store proves
    // that the save ran before the window closed.
    QTest::newRow("yes saves, then closes") << true << int(QMessageBox::Yes) << true << "before, after";
}

void TestNotesEditor::close_prompt()
{
    QFETCH(bool, dirty);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    notes::create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>before</p>"));
    // Made with new because an editor that has closed is deleted without the test's help. The
    // guarded pointer lets the test see that happen.
    QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Ideas"));
    editor->show();
    QSignalSpy about(editor.data(), &NotesEditor::aboutToClose);
    if (dirty) {
        // Inserting through a cursor changes the document directly, so here the copy needs no
        // handing back.
        QTextCursor c = editor->editor_widget()->text_edit()->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(QStringLiteral(", after"));
    }
    if (answer == int(QMessageBox::Escape))
        dialogs::set_next_answer(dialogs::Answer::cancel());
    else if (answer >= 0)
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::StandardButton(answer)));
    // QWidget::close() returns false when the close event was ignored, so the result tells whether
    // the window really agreed to close.
    QCOMPARE(editor->close(), closes);
    if (answer >= 0) {
        QCOMPARE(dialogs::history().size(), 1);
        const dialogs::Shown q = dialogs::history()[0];
        QCOMPARE(q.title, QStringLiteral("Unsaved changes"));
        QCOMPARE(q.text, QStringLiteral("You have unsaved changes. Save before closing?"));
        QCOMPARE(q.buttons, (QStringList{"Yes", "No", "Cancel"}));
        QCOMPARE(q.default_button, QStringLiteral("Yes"));
    } else {
        QVERIFY(dialogs::history().isEmpty());
    }
    // The signal belongs to a close that goes through: once when the window closes, not at all
    // when the user stays.
    QCOMPARE(about.count(), closes ? 1 : 0);
    // The store holds HTML. Reading it into a plain document compares the words and leaves the
    // markup out of it.
    QTextDocument doc;
    doc.setHtml(notes::get_notebook_by_title(QStringLiteral("Ideas"))->content);
    QCOMPARE(doc.toPlainText(), stored);
    if (closes) {
        // The deletion may come only after control is back in the event loop, so the check runs
        // the loop and tries again until the pointer is null.
        QTRY_VERIFY(editor.isNull());  // a closed editor is deleted
    } else {
        QVERIFY(editor->isVisible());
        delete editor.data();
    }
}

void TestNotesEditor::vanished_notebook_is_reported_and_text_kept()
{
    testsupport::LogCapture log;
    const notes::Notebook n = notes::create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>before</p>"));
    QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Ideas"));
    editor->show();
    QSignalSpy about(editor.data(), &NotesEditor::aboutToClose);
    type_text(editor->editor_widget()->text_edit(), QStringLiteral("precious "));
    // Deletes the notebook behind the open editor's back. The editor still holds the old id, so
    // its next save finds nothing to update.
    QVERIFY(notes::delete_notebook(n.id));

    // Yes on closing: the save cannot succeed, so the window stays and says why.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    // Answers are used in the order they were queued: Yes goes to the closing question, and this
    // Ok to the "Save Failed" message that follows it.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!editor->close());
    QVERIFY(editor->isVisible());
    QCOMPARE(about.count(), 0);
    QCOMPARE(dialogs::history().size(), 2);
    QCOMPARE(dialogs::history()[1].title, QStringLiteral("Save Failed"));
    QVERIFY(dialogs::history()[1].text.contains(QStringLiteral("\"Ideas\" no longer exists")));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to update notebook ID %1").arg(n.id)));
    // The failed save must not mark the text as saved, or the next close would drop it without
    // asking.
    QVERIFY(editor->editor_widget()->is_dirty());
    QCOMPARE(editor->status_label()->text(), QStringLiteral("Unsaved changes"));
    QVERIFY(editor->editor_widget()->text_edit()->toPlainText().contains(QStringLiteral("precious")));

    // Saving again keeps the text as a new notebook of that title.
    QVERIFY(editor->editor_widget()->on_save());
    QVERIFY(notes::get_notebook_by_title(QStringLiteral("Ideas"))->content.contains(QStringLiteral("precious")));
    // No answer is queued for this close, because the save just before it left nothing unsaved and
    // so nothing to ask.
    QVERIFY(editor->close());
}

void TestNotesEditor::failing_store_on_save_keeps_window()
{
    testsupport::LogCapture log;
    notes::create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>before</p>"));
    QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Ideas"));
    editor->show();
    type_text(editor->editor_widget()->text_edit(), QStringLiteral("unsaved "));
    // Installed after the editor has loaded, and set to fire on UPDATE, which is what a save of an
    // existing notebook runs. RAISE(ABORT) undoes the statement and hands SQLite the text "disk
    // full", which the dialog has to pass on to the user.
    exec_sql("CREATE TRIGGER refuse BEFORE UPDATE ON notebooks BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!editor->close());
    QVERIFY(editor->isVisible());
    QCOMPARE(dialogs::history().size(), 2);
    QCOMPARE(dialogs::history()[1].title, QStringLiteral("Save Failed"));
    QVERIFY(dialogs::history()[1].text.contains(QStringLiteral("disk full")));
    QVERIFY(editor->editor_widget()->is_dirty());
    QVERIFY(editor->editor_widget()->text_edit()->toPlainText().contains(QStringLiteral("unsaved")));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save notebook Ideas")));
    // The editor is still dirty, so close() would ask again. Deleting it directly skips the
    // question.
    delete editor.data();
}

void TestNotesEditor::return_spaces_paragraphs_and_shift_return_breaks_lines()
{
    NotesEditor editor(QStringLiteral("Ideas"));
    NotesTextEdit* edit = editor.editor_widget()->text_edit();
    type_text(edit, QStringLiteral("one"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTextDocument* doc = edit->document();
    // The new paragraph and its spacing are one undo step.
    QCOMPARE(doc->blockCount(), 2);
    edit->undo();
    QCOMPARE(doc->blockCount(), 1);
    QCOMPARE(doc->toPlainText(), QStringLiteral("one"));
    edit->redo();
    QCOMPARE(doc->blockCount(), 2);
    // Redo may leave the cursor elsewhere. The next words have to go into the second paragraph.
    edit->moveCursor(QTextCursor::End);
    type_text(edit, QStringLiteral("two"));
    // Shift and Return put a line separator character into the same block. The count therefore
    // stays at 2 and the block's text reads "two", the separator, "three".
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    type_text(edit, QStringLiteral("three"));
    QCOMPARE(doc->blockCount(), 2);
    QCOMPARE(doc->begin().next().text(), QStringLiteral("two") + QChar(QChar::LineSeparator) + QStringLiteral("three"));
    // Walks all blocks, because the first paragraph, which no Return created, must carry the same
    // spacing as the one made by the key.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QCOMPARE(b.blockFormat().bottomMargin(), qreal(NotesTextEdit::PARAGRAPH_SPACING));
        QCOMPARE(b.blockFormat().topMargin(), qreal(0));
    }
}

// Typing "plain ", a toggle, some words and the toggle again leaves exactly those words in the
// format: neither the word before the first toggle nor the last word typed loses or gains it.
void TestNotesEditor::toggles_at_a_word_end_format_what_is_typed_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("bold") << QStringLiteral("Bold");
    QTest::newRow("italic") << QStringLiteral("Italic");
    QTest::newRow("underline") << QStringLiteral("Underline");
}

void TestNotesEditor::toggles_at_a_word_end_format_what_is_typed()
{
    QFETCH(QString, action);
    NotesEditor editor(QStringLiteral("Ideas"));
    NotesEditorWidget* w = editor.editor_widget();
    NotesTextEdit* edit = w->text_edit();
    // QTextCursor::charFormat() describes the character before the cursor, so the character at
    // index 0 is read with the cursor at 1. The action's label picks which property is looked at.
    const auto formatted = [edit, &action](int position) {
        QTextCursor probe(edit->document());
        probe.setPosition(position + 1);  // the format of the character at `position`
        const QTextCharFormat f = probe.charFormat();
        if (action == u"Bold") return f.fontWeight() == QFont::Bold;
        if (action == u"Italic") return f.fontItalic();
        return f.fontUnderline();
    };
    type_text(edit, QStringLiteral("plain"));
    // The cursor touches the word but is not inside it, so the toggle must apply to what comes
    // next and leave "plain" as it was. Inside a word the whole word changes, as the test for bold
    // without a selection shows.
    w->action(action)->trigger();  // at the end of "plain"
    type_text(edit, QStringLiteral(" Bold words"));
    w->action(action)->trigger();  // at the end of "words"
    type_text(edit, QStringLiteral(" after"));
    QCOMPARE(edit->document()->toPlainText(), QStringLiteral("plain Bold words after"));
    // The text is "plain" at 0 to 4, "Bold words" at 6 to 15 and "after" at 17 to 21. The spaces
    // at 5 and 16 sit on the borders and are left unchecked.
    for (int i = 0; i < 5; ++i) QVERIFY2(!formatted(i), qPrintable(QString::number(i)));  // "plain"
    for (int i = 6; i < 16; ++i) QVERIFY2(formatted(i), qPrintable(QString::number(i)));  // "Bold words"
    for (int i = 17; i < 22; ++i) QVERIFY2(!formatted(i), qPrintable(QString::number(i)));  // "after"
}

void TestNotesEditor::bold_without_selection_formats_word_and_typing()
{
    NotesEditor editor(QStringLiteral("Ideas"));
    NotesEditorWidget* w = editor.editor_widget();
    NotesTextEdit* edit = w->text_edit();
    type_text(edit, QStringLiteral("alpha beta"));
    QTextCursor c = edit->textCursor();
    // In "alpha beta" the second word covers 6 to 9, so position 8 lies between its "e" and "t".
    c.setPosition(8);  // inside "beta"
    edit->setTextCursor(c);
    w->action(QStringLiteral("Bold"))->trigger();
    QTextCursor probe(edit->document());
    // Reads the "l" of "alpha": the toggle must reach no further than the word under the cursor.
    probe.setPosition(2);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Normal));
    // Reads the "t" of "beta", which lies after the cursor, so the whole word was formatted and
    // not just the part before it.
    probe.setPosition(9);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    type_text(edit, QStringLiteral("X"));
    probe.setPosition(9);
    QCOMPARE(edit->document()->toPlainText(), QStringLiteral("alpha beXta"));
    // The typed X moved the rest of the word on by one, so position 10 now reads the "t" that was
    // at 9 before. It has to be bold still.
    probe.setPosition(10);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    // The button follows the format at the cursor, which is still in the bold word.
    QVERIFY(w->action(QStringLiteral("Bold"))->isChecked());
    // Moving into plain text shows the action unchecked again.
    c.setPosition(2);
    edit->setTextCursor(c);
    QVERIFY(!w->action(QStringLiteral("Bold"))->isChecked());
}

void TestNotesEditor::lists_and_boxes()
{
    NotesEditor editor(QStringLiteral("Ideas"));
    NotesEditorWidget* w = editor.editor_widget();
    NotesTextEdit* edit = w->text_edit();
    type_text(edit, QStringLiteral("item"));
    w->action(QStringLiteral("Numbered List"))->trigger();
    QVERIFY(edit->textCursor().currentList());
    QCOMPARE(edit->textCursor().currentList()->format().style(), QTextListFormat::ListDecimal);
    // Return at the end of an item with text starts another item in the same list, which is why
    // the count below is 2.
    QTest::keyClick(edit, Qt::Key_Return);
    type_text(edit, QStringLiteral("second"));
    QCOMPARE(edit->textCursor().currentList()->count(), 2);
    // Return on an empty item ends the list.
    QTest::keyClick(edit, Qt::Key_Return);
    // The first Return makes an empty third item. This second one, pressed on that empty item,
    // takes the paragraph out of the list.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!edit->textCursor().currentList());
    type_text(edit, QStringLiteral("after"));

    // With the whole document selected, size and colour change existing text, so they can be read
    // back from any character.
    QTextCursor all(edit->document());
    all.select(QTextCursor::Document);
    edit->setTextCursor(all);
    w->set_font_size(QStringLiteral("18"));
    w->set_font_size(QStringLiteral("huge"));  // not a number: ignored
    // Index 2 of the colour box is green, the value compared below. The size of 18 checked with it
    // shows that "huge" changed nothing.
    w->set_color(2);
    QTextCursor probe(edit->document());
    probe.setPosition(2);
    QCOMPARE(probe.charFormat().fontPointSize(), 18.0);
    QCOMPARE(probe.charFormat().foreground().color(), QColor(0x00, 0x80, 0x00));
}

void TestNotesEditor::html_round_trip()
{
    {
        NotesEditor editor(QStringLiteral("Round"));
        NotesEditorWidget* w = editor.editor_widget();
        NotesTextEdit* edit = w->text_edit();
        // The sample mixes character formats, escaped signs, a line break inside a paragraph, both
        // list kinds and characters outside Latin-1, since each of them could get lost on the way
        // through the store.
        edit->setHtml(
            QStringLiteral("<p><b>Bold</b> <i>italic</i> <u>under</u> <span style='color:#ff0000'>red</span> "
                           "a &lt; b &amp; c</p><p>line one<br>line two</p>"
                           "<ul><li>first</li><li>second</li></ul><ol><li>uno</li></ol><p>Ωμέγα 🧪</p>"));
        QVERIFY(w->on_save());
    }
    // The first editor is gone by now, so everything the second one shows has come from the store.
    const QString stored = notes::get_notebook_by_title(QStringLiteral("Round"))->content;
    NotesEditor again(QStringLiteral("Round"));
    QTextDocument* doc = again.editor_widget()->text_edit()->document();
    QVERIFY(!again.editor_widget()->is_dirty());
    // Reopened, the document exports exactly what was stored.
    QCOMPARE(doc->toHtml().trimmed(), stored);
    QCOMPARE(doc->toPlainText(),
             QStringLiteral("Bold italic under red a < b & c\nline one\nline two\nfirst\nsecond\nuno\nΩμέγα 🧪"));
    // Two paragraphs, three list items and the closing paragraph make 6 blocks.
    QCOMPARE(doc->blockCount(), 6);  // the line break stays inside its paragraph
    QCOMPARE(doc->begin().next().text(),
             QStringLiteral("line one") + QChar(QChar::LineSeparator) + QStringLiteral("line two"));
    QTextCursor probe(doc);
    // Position 2 reads the "o" of "Bold", and position 7 below reads the "t" of "italic".
    probe.setPosition(2);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    probe.setPosition(7);
    QVERIFY(probe.charFormat().fontItalic());
    int lists = 0;
    // Counts the blocks that belong to some list, not the lists: "first", "second" and "uno" give
    // 3.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.textList()) ++lists;
    QCOMPARE(lists, 3);
    // Saving an unchanged note must give the same string again, or a note would drift a little
    // with each opening and saving.
    QVERIFY(again.editor_widget()->on_save());
    QCOMPARE(notes::get_notebook_by_title(QStringLiteral("Round"))->content, stored);
}

// A long note whose reading fails leaves the editor empty and read-only: neither Save nor closing
// may store that emptiness over the real note.
void TestNotesEditor::failed_background_load_never_saves_over_the_note()
{
    // Grown until it reaches the size from which the editor loads a note in the background.
    // Shorter text would be read at once and never meet the fault.
    QString html;
    while (html.size() < NotesEditorWidget::BACKGROUND_LOAD_CHARS) html += QStringLiteral("<p>stored paragraph</p>");
    const notes::Notebook n = notes::create_notebook(QStringLiteral("Long"), html);
    // Has to be set before the editor is constructed, because construction starts the load that is
    // meant to hit it.
    test_seams::notes_background_load_fault = []() { throw std::runtime_error("out of memory"); };
    auto* editor = new NotesEditor(QStringLiteral("Long"));
    NotesEditorWidget* w = editor->editor_widget();
    QSignalSpy loaded(w, &NotesEditorWidget::loaded);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
    // The hook is a global, so it is emptied once the load has failed and does not reach editors
    // opened later.
    test_seams::notes_background_load_fault = {};
    QCOMPARE(loaded[0][0].toBool(), false);
    QVERIFY(w->load_failed());
    QVERIFY(w->text_edit()->isReadOnly());
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!w->on_save());
    // The refusal has to be told to the user. A silent false would look like a save that worked.
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("The notebook could not be loaded, so nothing was saved over it."));
    QVERIFY(editor->close());  // nothing to ask about: the note was never changed here
    delete editor;
    // Compared with the original string and not with a new export, so even a harmless rewrite of
    // the stored note would fail here.
    QCOMPARE(notes::get_notebook_by_id(n.id)->content, html);
}

void TestNotesEditor::long_note_arrives_later_and_nothing_overwrites_it()
{
    QString html;
    while (html.size() < NotesEditorWidget::BACKGROUND_LOAD_CHARS)
        html += QStringLiteral("<p><b>stored</b> paragraph of <i>earlier</i> notes</p>");
    // A mark at the very end, by which the test can tell that the whole text arrived and not just
    // its beginning.
    html += QStringLiteral("<p>the last words</p>");
    const notes::Notebook n = notes::create_notebook(QStringLiteral("Long"), html);

    // Closed before its text arrived: nothing is left running behind the window.
    delete new NotesEditor(QStringLiteral("Long"));

    NotesEditor editor(QStringLiteral("Long"));
    editor.show();
    NotesEditorWidget* w = editor.editor_widget();
    NotesTextEdit* edit = w->text_edit();
    QSignalSpy loaded(w, &NotesEditorWidget::loaded);
    // These checks need the load to be still under way. It can finish only once the event loop
    // runs, and nothing since the constructor has waited for it.
    QVERIFY(w->is_loading());
    QVERIFY(edit->isReadOnly());
    QVERIFY(!w->toolbar()->isEnabled());

    // Typing, formatting, citing and saving before the text is in change neither the note nor the store.
    type_text(edit, QStringLiteral("overwrite"));
    // Called directly and not through the disabled toolbar, so the methods themselves have to
    // leave a note that is still loading alone.
    w->insert_bullet_list();
    w->toggle_bold(true);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!w->on_save());
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Not Saved"));
    // The store must still hold the long note and not the empty document that the editor shows
    // while it waits.
    QCOMPARE(notes::get_notebook_by_id(n.id)->content, html);
    QVERIFY(!w->is_dirty());

    QTRY_VERIFY_WITH_TIMEOUT(!w->is_loading(), 30000);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded[0][0].toBool(), true);
    QVERIFY(!w->load_failed());
    QVERIFY(!edit->isReadOnly());
    QVERIFY(w->toolbar()->isEnabled());
    QVERIFY(!w->is_dirty());
    QTextDocument* doc = edit->document();
    // The cast gives null if the load put a plain QTextDocument in place of the editor's own kind,
    // which would change how the note handles images and other resources.
    QVERIFY(qobject_cast<OfflineDocument*>(doc));
    // Were the load itself an undo step, one undo too many would empty the note.
    QVERIFY(!doc->isUndoAvailable());
    const QString plain = doc->toPlainText();
    QVERIFY(plain.endsWith(QStringLiteral("the last words")));
    QVERIFY(!plain.contains(QStringLiteral("overwrite")));
    // Shown before it is laid out to its end; then the cursor goes to the end as for any note.
    QTRY_VERIFY_WITH_TIMEOUT(w->is_laid_out(), 30000);
    // characterCount() includes the separator that ends the last block, so the last place a cursor
    // can stand is one less.
    QCOMPARE(edit->textCursor().position(), doc->characterCount() - 1);

    // The same document as one read on the GUI thread with the editor's font and spacing.
    OfflineDocument reference;
    // Set before the text is read, as in the editor. The export contains the default font, so a
    // different one would make the two strings differ.
    reference.setDefaultFont(edit->font());
    reference.setHtml(html);
    NotesTextEdit::apply_spacing(&reference);
    QCOMPARE(doc->toHtml(), reference.toHtml());

    // Edits now go to the arrived text and are saved with it.
    type_text(edit, QStringLiteral(" and more"));
    QVERIFY(w->is_dirty());
    QVERIFY(w->on_save());
    const QString stored = notes::get_notebook_by_id(n.id)->content;
    // What is stored is the export without blanks at its ends, hence the trimmed() on this side.
    QCOMPARE(stored, doc->toHtml().trimmed());
    QVERIFY(stored.contains(QStringLiteral("the last words and more")));
}

void TestNotesEditor::long_saved_note_takes_input_before_it_is_laid_out()
{
    // A long note as the editor saves it, read by the quick reader.
    QString stored;
    {
        NotesEditor writer(QStringLiteral("Saved long"));
        QTextCursor c = writer.editor_widget()->text_edit()->textCursor();
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        // The limit is compared with the characters of the text. The stored HTML is longer still,
        // so reopening the note surely takes the background path.
        for (int i = 0; c.document()->characterCount() < NotesEditorWidget::BACKGROUND_LOAD_CHARS; ++i) {
            c.insertText(QStringLiteral("Point %1 ").arg(i), bold);
            // The empty format is given explicitly so that the bold of the run before does not
            // carry over. Each paragraph then has two runs, as a note formatted by hand would.
            c.insertText(QStringLiteral("of a long note, typed and formatted in the editor."), QTextCharFormat());
            c.insertBlock();
        }
        c.insertText(QStringLiteral("the last words"));
        QVERIFY(writer.editor_widget()->on_save());
        stored = notes::get_notebook_by_title(QStringLiteral("Saved long"))->content;
    }
    QTextDocument probe;
    // Makes sure that the quick reader accepts this text. If it refused, the rest of the test
    // could pass without having used it.
    QVERIFY(notes_html::read_own_html(&probe, stored));

    NotesEditor editor(QStringLiteral("Saved long"));
    editor.show();
    NotesEditorWidget* w = editor.editor_widget();
    NotesTextEdit* edit = w->text_edit();
    QVERIFY(w->is_loading());
    // The moment the text is there the user can type in it, before the rest is laid out.
    bool laid_out_on_arrival = true;
    // Runs while the loaded signal is being sent, the earliest moment a user could act. A failed
    // check in here is recorded but leaves just this function, so the test body goes on after it.
    connect(w, &NotesEditorWidget::loaded, this, [&](bool ok) {
        QVERIFY(ok);
        // Only recorded here and judged after the wait. The variable starts as true, so the test
        // also fails if this function never runs.
        laid_out_on_arrival = w->is_laid_out();
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(editor.status_label()->text(), QString());  // nothing was saved yet
        QTest::keyClicks(edit, QStringLiteral("First: "));
        // As the user sees it then: the top of the note, with the typed words.
        const QString out = QDir(testsupport::scratch_root()).filePath(QStringLiteral("notes_editor_long.png"));
        QVERIFY(editor.grab().save(out));
    });
    QTRY_VERIFY_WITH_TIMEOUT(w->is_laid_out(), 30000);
    QVERIFY(!laid_out_on_arrival);
    QTextDocument* doc = edit->document();
    QVERIFY(doc->toPlainText().startsWith(QStringLiteral("First: Point 0 of a long note")));
    QVERIFY(doc->toPlainText().endsWith(QStringLiteral("the last words")));
    // The user's place is kept: the cursor is not taken to the end under them.
    QCOMPARE(edit->textCursor().position(), 7);
    QVERIFY(w->is_dirty());

    // Without the typed words it is the document Qt's own reader makes of the stored text.
    edit->undo();
    OfflineDocument reference;
    reference.setDefaultFont(edit->font());
    reference.setHtml(stored);
    NotesTextEdit::apply_spacing(&reference);
    // Compares two exports: the quick reader's document after the undo, and the one from Qt's HTML
    // reader with the same font and spacing. Any difference between the readers shows here.
    QCOMPARE(doc->toHtml(), reference.toHtml());
}

void TestNotesEditor::citation_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expected");
    // Qt Test stores a plain character literal as a QString, so it fits the column's type without
    // a conversion.
    QTest::newRow("APA7") << "APA7"
                          << "see (Smith & Chen, 2020) here";
    QTest::newRow("Chicago") << "Chicago"
                             << "see (Smith and Chen 2020) here";
    QTest::newRow("Vancouver uses the id") << "Vancouver"
                                           << "see [12] here";
}

void TestNotesEditor::citation()
{
    QFETCH(QString, style);
    QFETCH(QString, expected);
    NotesEditor editor(QStringLiteral("Cited"), nullptr, article());
    NotesEditorWidget* w = editor.editor_widget();
    type_text(w->text_edit(), QStringLiteral("see XX here"));
    QTextCursor c = w->text_edit()->textCursor();
    // Selects 4 to 7, the two letters and the space after them. The expected texts still have a
    // space before "here", so the insertion has to supply one itself.
    c.setPosition(4);
    c.setPosition(7, QTextCursor::KeepAnchor);  // "XX " is replaced
    w->text_edit()->setTextCursor(c);
    w->style_box()->setCurrentText(style);
    w->action(QStringLiteral("Insert in text citation at cursor"))->trigger();
    QCOMPARE(w->text_edit()->toPlainText(), expected);
    QCOMPARE(editor.statusBar()->currentMessage(), QStringLiteral("Citation inserted"));
    // With an article at hand the citation goes in without any message to answer.
    QVERIFY(dialogs::history().isEmpty());
}

void TestNotesEditor::citation_without_article()
{
    NotesEditor editor(QStringLiteral("Plain"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    // The editor was opened without an article, so there is nothing to cite: it has to say so and
    // leave the text empty.
    editor.editor_widget()->insert_citation();
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("No citation"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("No article data available to generate a citation."));
    QCOMPARE(editor.editor_widget()->text_edit()->toPlainText(), QString());
}

void TestNotesEditor::paraphrase_sends_selection_or_whole_note()
{
    testsupport::FakeAiService ai(KEY);
    // The carrier is the editor's parent, which is where the editor gets the model from. It is
    // declared first and the editor is deleted by hand at the end, so the carrier outlives it.
    ModelCarrier carrier(QStringLiteral("gpt-5.2-chat-latest"));
    auto* editor = new NotesEditor(QStringLiteral("Para"), &carrier);
    NotesEditorWidget* w = editor->editor_widget();
    w->text_edit()->setPlainText(QStringLiteral("First sentence here.\nSecond one (Vrellin, 2011)."));

    // No selection: the whole note.
    ai.server.enqueue(FakeReply::chat(QStringLiteral("\"Rewritten: p < .05 and n > 30\"")));
    QString shown_text, shown_model;
    // Registered before the call, because the dialog opens while paraphrase_selection() runs. The
    // handler copies what it needs and then accepts, since the dialog may not exist afterwards.
    auto h = testsupport::on_next_modal(QStringLiteral("Paraphrase Result"), [&](QWidget* d) {
        auto* dialog = static_cast<ParaphraseDialog*>(d);
        shown_text = dialog->result_area()->toPlainText();
        shown_model = dialog->model();
        dialog->accept();
    });
    w->paraphrase_selection();
    QVERIFY(testsupport::wait_done(h));
    QVERIFY2(h->acted, qPrintable(h->error));
    QCOMPARE(shown_text, QStringLiteral("Rewritten: p < .05 and n > 30"));
    QCOMPARE(shown_model, QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(ai.server.request_count(), 1);
    QCOMPARE(sent_text(ai.server.requests()[0]), QStringLiteral("First sentence here.\nSecond one (Vrellin, 2011)."));
    QCOMPARE(QString::fromStdString(ai.server.requests()[0].json["model"].get<std::string>()),
             QStringLiteral("gpt-5.2-chat-latest"));

    // A selection: only it, trimmed.
    QTextCursor c = w->text_edit()->textCursor();
    // Positions 5 to 15 cover " sentence " with a space on either side. The server must get
    // "sentence", so the selection is trimmed before it is sent.
    c.setPosition(5);
    c.setPosition(15, QTextCursor::KeepAnchor);
    w->text_edit()->setTextCursor(c);
    ai.server.enqueue(FakeReply::chat(QStringLiteral("other")));
    h = testsupport::click_on_next_modal(QStringLiteral("Paraphrase Result"), QStringLiteral("Close"));
    w->paraphrase_selection();
    QVERIFY(testsupport::wait_done(h));
    QCOMPARE(sent_text(ai.server.requests()[1]), QStringLiteral("sentence"));
    // The note itself never changes.
    QCOMPARE(w->text_edit()->toPlainText(), QStringLiteral("First sentence here.\nSecond one (Vrellin, 2011)."));
    delete editor;
}

void TestNotesEditor::paraphrase_failure_leaves_note()
{
    testsupport::FakeAiService ai(KEY);
    testsupport::LogCapture log;
    ModelCarrier carrier(QStringLiteral("gpt-5.1-chat-latest"));
    auto* editor = new NotesEditor(QStringLiteral("Para"), &carrier);
    NotesEditorWidget* w = editor->editor_widget();

    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    w->paraphrase_selection();  // empty note: nothing sent
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Nothing to paraphrase, note is empty."));
    QCOMPARE(ai.server.request_count(), 0);

    w->text_edit()->setPlainText(QStringLiteral("Keep me."));
    // A default reply answers every request with the error. The count of 1 below therefore means
    // that no second request was made, and not that the replies ran out.
    ai.server.set_default_reply(FakeReply::error(400, QStringLiteral("The model does not exist")));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    w->paraphrase_selection();
    const dialogs::Shown shown = dialogs::history().last();
    QCOMPARE(shown.title, QStringLiteral("Paraphrase Error"));
    QVERIFY2(shown.text.startsWith(QStringLiteral("Could not paraphrase:\nOpenAI error while paraphrasing: ")),
             qPrintable(shown.text));
    QCOMPARE(ai.server.request_count(), 1);  // not a gpt-4 model: no second try
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error during paraphrasing")));
    QCOMPARE(w->text_edit()->toPlainText(), QStringLiteral("Keep me."));
    // The wait cursor has to be taken off on the failing path as well, or it would stay over the
    // whole program.
    QVERIFY(!QApplication::overrideCursor());
    delete editor;
}

void TestNotesEditor::paraphrase_retries_unavailable_gpt4_once_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("shown");
    // All rows get status 404, so it is the wording of the error that decides whether a second
    // request is made.
    QTest::newRow("model does not exist") << "The model `gpt-4` does not exist" << 2 << true;
    QTest::newRow("insufficient_quota") << "insufficient_quota for this key" << 2 << true;
    QTest::newRow("other failure") << "Something broke" << 1 << false;
}

void TestNotesEditor::paraphrase_retries_unavailable_gpt4_once()
{
    QFETCH(QString, error);
    QFETCH(int, requests);
    QFETCH(bool, shown);
    testsupport::FakeAiService ai(KEY);
    // No parent carries a model: the editor starts from "gpt-4".
    auto* editor = new NotesEditor(QStringLiteral("Para"));
    editor->editor_widget()->text_edit()->setPlainText(QStringLiteral("Some text."));
    // Replies are handed out in order: the error goes to the first request and "second try" to a
    // retry. In the row without a retry the second reply stays unused.
    ai.server.enqueue(FakeReply::error(404, error));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("second try")));
    testsupport::ModalHandle h;
    if (shown)
        h = testsupport::click_on_next_modal(QStringLiteral("Paraphrase Result"), QStringLiteral("Close"));
    else
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    editor->editor_widget()->paraphrase_selection();
    // The handle is filled only in the rows that expect a result dialog, so only those may wait on
    // it.
    if (shown) QVERIFY(testsupport::wait_done(h));
    QCOMPARE(ai.server.request_count(), requests);
    // "gpt-4" and its fallback "gpt-3.5-turbo" are both sent as the default model; a fallback to
    // any allowed model would show here.
    for (const auto& r : ai.server.requests()) QCOMPARE(model_of(r), QStringLiteral("gpt-5.1-chat-latest"));
    delete editor;
}

void TestNotesEditor::window_paints_while_paraphrasing()
{
    testsupport::FakeAiService ai(KEY);
    auto* editor = new NotesEditor(QStringLiteral("Para"));
    editor->show();
    editor->editor_widget()->text_edit()->setPlainText(QStringLiteral("Some text."));
    // With a reply delayed by 400 ms and a timer of 20 ms there is room for about 20 ticks, so
    // even a slow machine should manage one. A call that blocked the GUI thread would let none
    // through while it waited.
    ai.server.enqueue(FakeReply::chat(QStringLiteral("done")).after_ms(400));
    int ticks = 0;
    bool wait_cursor = false;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&]() {
        ++ticks;
        // The flag is set from inside the timer, so it proves both that events were handled and
        // that the wait cursor was up at that moment.
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor) wait_cursor = true;
    });
    timer.start(20);
    auto h = testsupport::click_on_next_modal(QStringLiteral("Paraphrase Result"), QStringLiteral("Close"));
    editor->editor_widget()->paraphrase_selection();
    const int during = ticks;
    QVERIFY(testsupport::wait_done(h));
    // The GUI thread kept handling events while the service worked, under the wait cursor.
    QVERIFY2(during > 0, "no event processed during the call");
    QVERIFY(wait_cursor);
    QVERIFY(!QApplication::overrideCursor());
    delete editor;
}

void TestNotesEditor::pasted_web_page_fetches_nothing()
{
    testsupport::FakeOpenAIServer web;
    // Every request would get a good answer, so nothing is held back by an error: a fetch would
    // succeed and be counted.
    web.set_default_reply(FakeReply::raw(200, "GIF89a", "image/gif"));
    NotesEditor editor(QStringLiteral("Pasted"));
    editor.show();
    NotesTextEdit* edit = editor.editor_widget()->text_edit();
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(web.port());
    QFile local(data_->file(QStringLiteral("local.png")));
    // The odd size of 4 by 4 is how the inline image is recognised further down.
    QImage pixel(4, 4, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    QVERIFY(pixel.save(local.fileName(), "PNG"));
    auto* mime = new QMimeData;
    // Offers one way after another to load something: a stylesheet, a script, a remote image, a
    // local file, a frame and a background image. The three values go in with a single arg() call,
    // so a percent sign inside one of them is not taken for another marker.
    mime->setHtml(QStringLiteral("<html><head><link rel='stylesheet' href='%1/style.css'>"
                                 "<script>document.write('INJECTED')</script></head><body>"
                                 "<p>Pasted <a href='%1/page'>link</a> text</p><img src='%1/remote.png'>"
                                 "<img src='file://%2'><img src='data:image/png;base64,%3'><iframe src='%1/frame'></iframe>"
                                 "<p style=\"background-image: url('%1/bg.png')\">end</p></body></html>")
                      .arg(host, local.fileName(), QString::fromLatin1(read_png_base64(local.fileName()))));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    edit->paste();
    // Painting makes the document ask for the images it shows, and the short wait after it gives a
    // late request time to reach the server.
    edit->repaint();
    QTest::qWait(100);
    QCOMPARE(web.request_count(), 0);
    // Not even a local file is read for the note.
    QVERIFY(!edit->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(local.fileName())).isValid());
    // Asks the document for the remote image outright. The lookup itself could start a fetch,
    // which is why the request count is checked once more after it.
    QVERIFY(!edit->document()->resource(QTextDocument::ImageResource, QUrl(host + QStringLiteral("/remote.png"))).isValid());
    QCOMPARE(web.request_count(), 0);
    // An image the page carries inline still shows.
    bool inline_image = false;
    const QTextDocument* doc = edit->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                // For an image fragment the name is the address from the page, so an inline image
                // is known by its "data:" prefix.
                const QString name = it.fragment().charFormat().toImageFormat().name();
                if (name.startsWith(QStringLiteral("data:")))
                    inline_image =
                        doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().size() == QSize(4, 4);
            }
    QVERIFY(inline_image);
    const QString plain = edit->toPlainText();
    QVERIFY2(plain.contains(QStringLiteral("Pasted link text")), qPrintable(plain));
    // The script must neither run nor leave its source in the note as text.
    QVERIFY2(!plain.contains(QStringLiteral("INJECTED")) && !plain.contains(QStringLiteral("document.write")),
             qPrintable(plain));
    // Stored and shown again: still nothing fetched.
    QVERIFY(editor.editor_widget()->on_save());
    // Opened with the same title, so it reads the saved HTML back from the store, which is a
    // second way for the addresses to come alive.
    NotesEditor again(QStringLiteral("Pasted"));
    again.show();
    again.repaint();
    QTest::qWait(50);
    QCOMPARE(web.request_count(), 0);
}

void TestNotesEditor::grab_formatted_note()
{
    // Run from the source tree so the editor finds the drawn icons.
    const QString previous = QDir::currentPath();
    // The icons are looked up while the editor is being constructed, so the directory is changed
    // just for that and put back at once for everything else.
    QDir::setCurrent(QStringLiteral(QUENMIRA_SOURCE_DIR));
    NotesEditor editor(QStringLiteral("Trust in distributed teams"), nullptr, article());
    QDir::setCurrent(previous);
    NotesEditorWidget* w = editor.editor_widget();
    w->text_edit()->setHtml(
        QStringLiteral("<h3>Reading notes</h3><p><b>Trust</b> develops through <i>repeated</i> interaction "
                       "<span style='color:#0000ff'>(Smith &amp; Chen, 2020)</span>.</p>"
                       "<ul><li>Swift trust in temporary teams</li><li>Role clarity</li></ul>"
                       "<ol><li>Check the sample size (n &gt; 30)</li><li>Compare with the survey</li></ol>"
                       "<p><u>Open question:</u> does trust survive a change of leader?</p>"));
    // setHtml() brings in the margins of Qt's HTML reader. The editor's own paragraph spacing has
    // to be applied again so that the picture looks like a real note.
    w->text_edit()->apply_spacing_to_document();
    editor.show();
    // Waits until the window is really on the screen, so that the grab shows the finished layout.
    // The picture is for people to look at: the test checks only that it could be written.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QString out = QDir(testsupport::scratch_root()).filePath(QStringLiteral("notes_editor.png"));
    QVERIFY(editor.grab().save(out));
    qInfo("editor grabbed to %s", qPrintable(out));
}

// Written out instead of using QTEST_MAIN, because the editors are to run under the program's own
// application class and with its look.
int main(int argc, char** argv)
{
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // Switches Qt's standard locations to their test variants before any test runs, so that the
    // user's own settings and data are left alone.
    QStandardPaths::setTestModeEnabled(true);
    TestNotesEditor test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notes_editor.moc"
