// The two paraphrase dialogs: the result dialog's escaping, copy, save (HTML or text, written
// whole or not at all), try again and its model; the tool dialog's runs, failures, retries and
// copy; the "Paraphrase" entry of the library window; pictures of both dialogs.
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "ui/paraphrase_dialog.h"
#include "ui/paraphrase_tool_dialog.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <memory>

using dialogs::Answer;
using testsupport::FakeReply;

namespace {

// Shared by the tests that start a FakeAiService, which is handed this key when it is created.
const QString KEY = QStringLiteral("sk-paraphrase-dialogs");

// Stands in for a window that offers a model. The value is a Qt property, so a dialog can look for
// it by name on any parent widget without knowing the class.
class ModelCarrier : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString current_gpt_model READ current_gpt_model)
public:
    explicit ModelCarrier(const QString& model, QWidget* parent = nullptr) : QWidget(parent), model_(model) {}
    QString current_gpt_model() const { return model_; }

private:
    QString model_;
};

QString model_of(const testsupport::RecordedRequest& r)
{
    // Reads the model from the request body the fake server recorded, so the check is on what was
    // sent and not on what the dialog believes.
    return QString::fromStdString(r.json["model"].get<std::string>());
}

QString sent_text(const testsupport::RecordedRequest& r)
{
    // The second message holds an instruction, a blank line and the user's text. section() from 1
    // keeps everything after the first blank line: "intro, blank, A, blank, B" gives A and B with
    // the blank line between them.
    return QString::fromStdString(r.json["messages"][1]["content"].get<std::string>()).section(QStringLiteral("\n\n"), 1);
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so a missing file fails the later
    // comparison with the expected text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestParaphraseDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void result_is_shown_as_written_data();
    void result_is_shown_as_written();
    void result_model_from_parents_data();
    void result_model_from_parents();
    void copy_result();
    void save_data();
    void save();
    void failed_save_is_reported();
    void try_again_starts_from_original();
    void try_again_failure_and_blank_text();
    void tool_runs_and_fails();
    void tool_try_again_and_copy();
    void tool_from_the_menu_bar_uses_window_model();
    void tool_paints_while_waiting();
    void cancel_leaves_everything_as_before_data();
    void cancel_leaves_everything_as_before();
    void pasted_images_are_not_sent();
    void grab_both_dialogs();

private:
    // A folder of its own for each test, made in init() and released in cleanup(); the save tests
    // write into it.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestParaphraseDialogs::init()
{
    data_ = std::make_unique<testsupport::TempDataDir>();
    // Clears dialog answers and history left by an earlier test, which could otherwise be used up
    // or counted by this one.
    dialogs::reset();
    dialogs::set_show_unanswered(false);
    // The clipboard is shared by all tests in the process. Old text in it could let a copy test
    // pass, and one test expects it to be empty at the start.
    QGuiApplication::clipboard()->clear();
}

void TestParaphraseDialogs::cleanup()
{
    // The dialog state is reset before the data folder goes, and again in init(), so a failed test
    // leaves no answers queued.
    dialogs::reset();
    data_.reset();
}

void TestParaphraseDialogs::result_is_shown_as_written_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("comparisons") << "p < .05 and n > 30"
                                 << "p < .05 and n > 30";
    // Tags in the service's answer are shown letter by letter and must not become formatting.
    QTest::newRow("tags stay text") << "<b>not bold</b> & <script>x()</script>"
                                    << "<b>not bold</b> & <script>x()</script>";
    // Text that already looks escaped has to be escaped again; otherwise "&amp;" would appear as a
    // single ampersand.
    QTest::newRow("entities stay text") << "&amp; &lt;"
                                        << "&amp; &lt;";
    // A single and a double line break each become one blank, so the text reads as one running
    // paragraph.
    QTest::newRow("line breaks read as blanks") << "one\ntwo\n\nthree"
                                                << "one two three";
}

void TestParaphraseDialogs::result_is_shown_as_written()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    ParaphraseDialog dialog(text);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Paraphrase Result"));
    QCOMPARE(dialog.size(), QSize(800, 600));
    // toPlainText() gives the characters the user sees, so this comparison fails both when markup
    // is taken as formatting and when escapes become visible.
    QCOMPARE(dialog.result_area()->toPlainText(), shown);
    QVERIFY(dialog.result_area()->isReadOnly());
    QTextCursor c(dialog.result_area()->document());
    // A cursor reports the format of the character before it, so position 1 is needed to read the
    // first letter.
    c.setPosition(1);
    QVERIFY(c.charFormat().fontItalic());
    // The line breaks in the text must not have started new paragraphs.
    QCOMPARE(dialog.result_area()->document()->blockCount(), 1);
}

void TestParaphraseDialogs::result_model_from_parents_data()
{
    // Null and empty mean different things in this table: a null string leaves the carrier out, an
    // empty one creates a carrier with a blank model.
    QTest::addColumn<QString>("inner");  // model on the nearer carrier; null: no carrier there
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no carrier") << QString() << QString() << "gpt-5.1-chat-latest";
    QTest::newRow("nearest wins") << "gpt-5.2-chat-latest"
                                  << "gpt-5.1-chat-latest"
                                  << "gpt-5.2-chat-latest";
    // The nearer carrier has only blanks and is skipped; the outer value is used without its
    // surrounding blanks.
    QTest::newRow("blank carrier passed over") << "   "
                                               << " gpt-5.2-chat-latest "
                                               << "gpt-5.2-chat-latest";
    // When no carrier has a usable value the dialog takes the same default as with no carrier.
    QTest::newRow("all blank") << ""
                               << " "
                               << "gpt-5.1-chat-latest";
}

void TestParaphraseDialogs::result_model_from_parents()
{
    QFETCH(QString, inner);
    QFETCH(QString, outer);
    QFETCH(QString, expected);
    QWidget root;
    QWidget* parent = &root;
    // The chain is built from the outside in, root, outer, inner, leaf, so the inner carrier is
    // the first one met on the way up.
    if (!outer.isNull()) parent = new ModelCarrier(outer, parent);
    if (!inner.isNull()) parent = new ModelCarrier(inner, parent);
    // The dialog's direct parent is a plain widget, which forces the search to go further up than
    // one level.
    auto* leaf = new QWidget(parent);
    // Declared after root, so it is destroyed first. Otherwise root would delete its children,
    // this stack object among them.
    ParaphraseDialog dialog(QStringLiteral("x"), leaf);
    QCOMPARE(dialog.model(), expected);
}

void TestParaphraseDialogs::copy_result()
{
    testsupport::LogCapture log;
    ParaphraseDialog dialog(QStringLiteral("line one\nline two (Vrellin, 2011)"));
    // The answer must be queued before the call, because copy_result() shows its message box
    // before it returns.
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    dialog.copy_result();
    // The copy matches the text on screen, so the line break arrives as a blank.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line one line two (Vrellin, 2011)"));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Copied"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Paraphrase copied to clipboard."));
    QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Paraphrase copied to clipboard.")));
}

void TestParaphraseDialogs::save_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("html");
    QTest::newRow("txt") << "out.txt" << false;
    QTest::newRow("html") << "out.html" << true;
    // The extension is compared without regard to case.
    QTest::newRow("HTML in capitals") << "OUT.HTML" << true;
    // Only "html" selects HTML; "htm" and a missing extension both fall back to plain text.
    QTest::newRow("htm is text") << "out.htm" << false;
    QTest::newRow("no extension") << "out" << false;
}

void TestParaphraseDialogs::save()
{
    QFETCH(QString, name);
    QFETCH(bool, html);
    testsupport::LogCapture log;
    const QString path = data_->file(name);
    // The dash and the umlaut show that the file is written as UTF-8, and the "<" shows whether it
    // is escaped.
    ParaphraseDialog dialog(QString::fromUtf8("Ergebnis: p < .05 — größer"));
    // Answers are used in the order they are queued: first the file dialog, then the message box
    // that reports the save.
    dialogs::set_next_answer(Answer::file(path));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    dialog.save_result();
    // Taken as a copy, because the history is cleared further down.
    const dialogs::Shown asked = dialogs::history().first();
    QCOMPARE(asked.title, QStringLiteral("Save Paraphrase"));
    QCOMPARE(asked.filter, QStringLiteral("Text Files (*.txt);;HTML (*.html)"));
    const QString written = QString::fromUtf8(read_all(path));
    if (html) {
        QVERIFY(written.contains(QStringLiteral("<!DOCTYPE HTML")));
        // In HTML the "<" is escaped while the dash and umlaut stay as they are; the plain file
        // below has the text unchanged.
        QVERIFY(written.contains(QString::fromUtf8("p &lt; .05 — größer")));
    } else {
        QCOMPARE(written, QString::fromUtf8("Ergebnis: p < .05 — größer"));
    }
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Saved"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Paraphrase saved to:\n") + path);
    QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Paraphrase saved to file: ") + path));

    // Cancel writes nothing and says nothing.
    dialogs::clear_history();
    dialogs::set_next_answer(Answer::cancel());
    dialog.save_result();
    // The one entry is the file dialog itself; no message box follows a cancel.
    QCOMPARE(dialogs::history().size(), 1);
}

void TestParaphraseDialogs::failed_save_is_reported()
{
    testsupport::LogCapture log;
    // A folder that does not exist: nothing can be written there.
    const QString path = data_->file(QStringLiteral("missing/folder/out.txt"));
    ParaphraseDialog dialog(QStringLiteral("new text"));
    // The file dialog still returns a path, so the failure arises on writing and the second answer
    // goes to the error box.
    dialogs::set_next_answer(Answer::file(path));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    dialog.save_result();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Save Failed"));
    QVERIFY(dialogs::history().last().text.startsWith(QStringLiteral("Could not save file:\n")));
    // Longer than the fixed sentence means that a reason follows it.
    QVERIFY(dialogs::history().last().text.size() > QStringLiteral("Could not save file:\n").size());
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save paraphrase to file.")));
}

void TestParaphraseDialogs::try_again_starts_from_original()
{
    testsupport::FakeAiService ai(KEY);
    testsupport::LogCapture log;
    ModelCarrier carrier(QStringLiteral("gpt-5.2-chat-latest"));
    ParaphraseDialog dialog(QStringLiteral("The original <i>result</i>"), &carrier);
    // The replies are handed out in this order, one for each retry.
    ai.server.enqueue(FakeReply::chat(QStringLiteral("second version & more")));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("third version")));
    dialog.try_again();
    QCOMPARE(dialog.result_area()->toPlainText(), QStringLiteral("second version & more"));
    dialog.try_again();
    QCOMPARE(dialog.result_area()->toPlainText(), QStringLiteral("third version"));
    QCOMPARE(ai.server.request_count(), 2);
    for (const auto& r : ai.server.requests()) {
        // The second retry must not send "second version & more". Each one starts from the text
        // the dialog was opened with, so rewordings do not pile up and drift from the source.
        QCOMPARE(sent_text(r), QStringLiteral("The original <i>result</i>"));
        // The model found on the parent is used for the request as well, not just shown by the
        // dialog.
        QCOMPARE(model_of(r), QStringLiteral("gpt-5.2-chat-latest"));
    }
    QVERIFY(log.contains(QStringLiteral("INFO"),
                         QStringLiteral("Paraphrase retried successfully (model=gpt-5.2-chat-latest).")));
}

void TestParaphraseDialogs::try_again_failure_and_blank_text()
{
    testsupport::FakeAiService ai(KEY);
    testsupport::LogCapture log;
    ParaphraseDialog dialog(QStringLiteral("text"));
    // Set as the default reply and not queued, so the test holds however many requests one attempt
    // makes.
    ai.server.set_default_reply(FakeReply::error(400, QStringLiteral("Bad request here")));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    dialog.try_again();
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Critical);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Error"));
    QVERIFY(dialogs::history().last().text.startsWith(
        QStringLiteral("Could not re-paraphrase:\nOpenAI error while paraphrasing: ")));
    // The area shows the result it had; the placeholder is never left to copy or save.
    QCOMPARE(dialog.result_area()->toPlainText(), QStringLiteral("text"));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Retry paraphrase failed.")));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    // Copying after the failure shows that the dialog really went back to the old result and did
    // not just display it.
    dialog.copy_result();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("text"));

    ParaphraseDialog blank(QStringLiteral("  \n "));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    // The failed attempt above has already reached the server, so the count is compared with this
    // value and not with zero.
    const int before = ai.server.request_count();
    blank.try_again();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No text"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("No original text available to paraphrase again."));
    QCOMPARE(ai.server.request_count(), before);
}

void TestParaphraseDialogs::tool_runs_and_fails()
{
    testsupport::FakeAiService ai(KEY);
    testsupport::LogCapture log;
    // A blank model name counts as none, so the tool falls back to its default.
    ParaphraseToolDialog tool(nullptr, QStringLiteral("  "));
    QCOMPARE(tool.model(), QStringLiteral("gpt-5.1-chat-latest"));
    QCOMPARE(tool.windowTitle(), QStringLiteral("Quenmira — Paraphrase Tool"));
    QCOMPARE(tool.input_area()->placeholderText(), QStringLiteral("Paste or write text here…"));
    // Both buttons need a result: there is nothing to repeat or copy before the first successful
    // run.
    QVERIFY(!tool.try_again_button()->isEnabled());
    QVERIFY(!tool.copy_button()->isEnabled());

    tool.input_area()->setPlainText(QStringLiteral(" \n\t "));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    // Goes through the button to check that it is connected; the runs below call the method
    // directly.
    tool.paraphrase_button()->click();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No text"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please enter or paste some text to paraphrase."));
    QCOMPARE(ai.server.request_count(), 0);

    tool.input_area()->setPlainText(QStringLiteral("  First input.  "));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("First result <kept>")));
    tool.run_paraphrase();
    // The input is trimmed before it is sent, and last_input() keeps the trimmed form.
    QCOMPARE(sent_text(ai.server.requests()[0]), QStringLiteral("First input."));
    QCOMPARE(tool.result_area()->toPlainText(), QStringLiteral("First result <kept>"));
    QVERIFY(tool.try_again_button()->isEnabled());
    QVERIFY(tool.copy_button()->isEnabled());
    QCOMPARE(tool.last_input(), QStringLiteral("First input."));
    // The count is the length of the result: "First result " has 13 characters and "<kept>" has 6,
    // which makes 19. The input has only 12.
    QVERIFY(
        log.contains(QStringLiteral("INFO"), QStringLiteral("Paraphrase succeeded (model=gpt-5.1-chat-latest, chars=19)")));

    // A failure empties the result and keeps the buttons and the last input.
    tool.input_area()->setPlainText(QStringLiteral("Second input."));
    ai.server.enqueue(FakeReply::error(400, QStringLiteral("Refused")));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    tool.run_paraphrase();
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Critical);
    QVERIFY(dialogs::history().last().text.startsWith(
        QStringLiteral("Paraphrasing failed:\nOpenAI error while paraphrasing: ")));
    QCOMPARE(tool.result_area()->toPlainText(), QString());
    // The last successful input is still there, so Try again stays usable although the result is
    // now empty.
    QVERIFY(tool.try_again_button()->isEnabled());
    // The last input is replaced only by a run that succeeds, so the failed second text does not
    // take its place.
    QCOMPARE(tool.last_input(), QStringLiteral("First input."));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Paraphrasing failed (model=gpt-5.1-chat-latest)")));
    // Checks that the failed run left no wait cursor behind. Override cursors are stacked, so each
    // one set must also be restored.
    QVERIFY(!QApplication::overrideCursor());
}

void TestParaphraseDialogs::tool_try_again_and_copy()
{
    testsupport::FakeAiService ai(KEY);
    ParaphraseToolDialog tool(nullptr, QStringLiteral("gpt-5.2-chat-latest"));
    tool.try_again();  // nothing succeeded yet: nothing happens
    QCOMPARE(ai.server.request_count(), 0);
    tool.copy_result();  // empty result: nothing happens
    QVERIFY(dialogs::history().isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());

    tool.input_area()->setPlainText(QStringLiteral("Kept input."));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("one")));
    tool.run_paraphrase();
    // Text typed after a run does not change what Try again repeats: the click puts the earlier
    // input back and sends that.
    tool.input_area()->setPlainText(QStringLiteral("typed since"));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("two")));
    tool.try_again_button()->click();
    QCOMPARE(tool.input_area()->toPlainText(), QStringLiteral("Kept input."));
    // Request 0 belongs to the first run, so the retry is request 1.
    QCOMPARE(sent_text(ai.server.requests()[1]), QStringLiteral("Kept input."));
    QCOMPARE(model_of(ai.server.requests()[1]), QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(tool.result_area()->toPlainText(), QStringLiteral("two"));

    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    tool.copy_button()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("two"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Paraphrased text copied to clipboard."));
}

void TestParaphraseDialogs::tool_from_the_menu_bar_uses_window_model()
{
    // The window needs this environment while it exists. Declared first, it is destroyed last,
    // after the window and the fake service.
    testsupport::LibraryEnvironment env;  // the window's settings and article store
    testsupport::FakeAiService ai(KEY);
    QuenmiraApp window;
    QAction* action = nullptr;
    for (QAction* a : window.menuBar()->actions())
        if (a->text() == u"Paraphrase") action = a;
    // Stops here if the entry is missing, before the null pointer is used in trigger().
    QVERIFY(action);
    ai.server.enqueue(FakeReply::chat(QStringLiteral("from the menu")));
    QString model;
    QString result;
    // Set before trigger(), which opens the tool as a modal dialog. Model and result are copied
    // out for the checks that follow once the tool is closed.
    auto h = testsupport::on_next_modal(QStringLiteral("Quenmira — Paraphrase Tool"), [&](QWidget* w) {
        auto* tool = static_cast<ParaphraseToolDialog*>(w);
        model = tool->model();
        tool->input_area()->setPlainText(QStringLiteral("menu input"));
        tool->run_paraphrase();
        result = tool->result_area()->toPlainText();
        // Ends the modal dialog, so that the triggered action can return.
        tool->reject();
    });
    action->trigger();
    QVERIFY(testsupport::wait_done(h));
    QVERIFY2(h->acted, qPrintable(h->error));
    // Compared with the window's own value and not with a fixed name, so a change of the default
    // model does not break the test.
    QCOMPARE(model, window.current_gpt_model());
    QCOMPARE(result, QStringLiteral("from the menu"));
}

void TestParaphraseDialogs::tool_paints_while_waiting()
{
    testsupport::FakeAiService ai(KEY);
    ParaphraseToolDialog tool;
    tool.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tool));
    tool.input_area()->setPlainText(QStringLiteral("slow"));
    // The delay gives the 20 ms timer below many chances to fire while the request is open.
    ai.server.enqueue(FakeReply::chat(QStringLiteral("eventually")).after_ms(400));
    QStringList seen;
    QTimer timer;
    // The timer can only fire if run_paraphrase() lets events through while it waits. If the call
    // blocked, nothing would be collected and the check below would fail.
    connect(&timer, &QTimer::timeout, this, [&]() {
        seen << tool.result_area()->toPlainText();
        tool.repaint();  // painting works while the service is busy
    });
    timer.start(20);
    tool.run_paraphrase();
    timer.stop();
    // One tick that sees the placeholder is enough; the number of ticks depends on the machine.
    QVERIFY2(seen.contains(QStringLiteral("Thinking…")), qPrintable(seen.join(u'|')));
    QCOMPARE(tool.result_area()->toPlainText(), QStringLiteral("eventually"));
}

// A service that accepts the request and never answers: the busy box's Cancel (or Escape)
// ends the wait at once, no error is shown, and both dialogs are as before the request.
void TestParaphraseDialogs::cancel_leaves_everything_as_before_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape") << true;
}

void TestParaphraseDialogs::cancel_leaves_everything_as_before()
{
    QFETCH(bool, escape);
    testsupport::FakeAiService ai(KEY);
    // The reply is a minute away, far longer than the test should take, so a prompt return can
    // only come from the cancel.
    ai.server.set_default_reply(FakeReply::chat(QStringLiteral("never seen")).after_ms(60000));
    // Makes a new handler for each request. The flag is captured by value in the inner function
    // too, because that one runs after the outer call has returned.
    const auto cancel_next_box = [escape]() {
        return testsupport::on_next_modal(QStringLiteral("Quenmira"), [escape](QWidget* box) {
            // Other boxes may carry the same title, so the object name decides whether this is the
            // busy box.
            if (box->objectName() != u"ai_wait_box") return;
            if (escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                testsupport::click_button(box, QStringLiteral("Cancel"));
        });
    };

    ParaphraseDialog dialog(QStringLiteral("the result before"));
    // Registered before the call, since try_again() does not return until the box is closed.
    auto h = cancel_next_box();
    dialog.try_again();
    QVERIFY2(h->acted, qPrintable(h->error));
    QCOMPARE(dialog.result_area()->toPlainText(), QStringLiteral("the result before"));
    // Buttons locked during the wait must all be usable again, whichever way the box was closed.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) QVERIFY2(b->isEnabled(), qPrintable(b->text()));

    ParaphraseToolDialog tool;
    tool.input_area()->setPlainText(QStringLiteral("A passage."));
    // Set by hand to have something to lose. A failed run empties the result, whereas a cancelled
    // one has to bring this text back.
    tool.result_area()->setPlainText(QStringLiteral("an earlier result"));
    h = cancel_next_box();
    tool.run_paraphrase();
    QVERIFY2(h->acted, qPrintable(h->error));
    QCOMPARE(tool.result_area()->toPlainText(), QStringLiteral("an earlier result"));
    QVERIFY(tool.paraphrase_button()->isEnabled());
    QVERIFY(dialogs::history().isEmpty());  // cancelling is not an error
    QVERIFY(!QApplication::overrideCursor());
}

// A pasted web page's image stands in the text as U+FFFC; the model is sent the words only.
void TestParaphraseDialogs::pasted_images_are_not_sent()
{
    testsupport::FakeAiService ai(KEY);
    ParaphraseToolDialog tool;
    tool.input_area()->setHtml(QStringLiteral("<p>Before <img src=\"data:image/png;base64,iVBORw0KGgo=\"> after.</p>"));
    // Confirms the starting point: without the placeholder character in the text the test would
    // prove nothing.
    QVERIFY(tool.input_area()->toPlainText().contains(QChar::ObjectReplacementCharacter));
    ai.server.enqueue(FakeReply::chat(QStringLiteral("ok")));
    tool.run_paraphrase();
    QCOMPARE(ai.server.request_count(), 1);
    // Only the image character is removed. The blanks on both sides of it stay, which gives the
    // two blanks in a row.
    QCOMPARE(sent_text(ai.server.requests()[0]), QStringLiteral("Before  after."));

    tool.input_area()->setHtml(QStringLiteral("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    // Once the image character is gone nothing is left, so the run ends at the message and the
    // request count stays at 1.
    tool.run_paraphrase();  // an image alone is no text
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No text"));
    QCOMPARE(ai.server.request_count(), 1);
}

void TestParaphraseDialogs::grab_both_dialogs()
{
    ParaphraseDialog result(QStringLiteral(
        "Within distributed project teams, trust emerges less from formal role definitions than from the "
        "repeated experience of reliable exchanges (Smith & Chen, 2020). Where n > 30 teams were observed, "
        "the association held at p < .05, suggesting that early interaction patterns shape later cooperation."));
    result.show();
    QVERIFY(QTest::qWaitForWindowExposed(&result));
    const QString out1 = QDir(testsupport::scratch_root()).filePath(QStringLiteral("paraphrase_result.png"));
    // save() returns false when the file cannot be written, so a missing picture fails the test.
    QVERIFY(result.grab().save(out1));

    ParaphraseToolDialog tool;
    tool.input_area()->setPlainText(
        QStringLiteral("Trust in distributed teams develops through repeated interaction. Teams that exchange work reliably "
                       "early on cooperate more later (Smith & Chen, 2020)."));
    tool.result_area()->setPlainText(
        QStringLiteral("Repeated and reliable exchanges, rather than formal role definitions, appear to underpin trust in "
                       "distributed teams, with early cooperation predicting later collaboration (Smith & Chen, 2020)."));
    // No request is made here, so the buttons that a successful run would enable are switched on
    // by hand for the picture.
    tool.try_again_button()->setEnabled(true);
    tool.copy_button()->setEnabled(true);
    tool.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tool));
    const QString out2 = QDir(testsupport::scratch_root()).filePath(QStringLiteral("paraphrase_tool.png"));
    QVERIFY(tool.grab().save(out2));
    // Logs both paths so the pictures can be found after the run.
    qInfo("grabbed to %s and %s", qPrintable(out1), qPrintable(out2));
}

int main(int argc, char** argv)
{
    // Written out instead of using QTEST_MAIN, so that the tests and pictures use the program's
    // own application class and look.
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // From here on QStandardPaths returns test locations, which keeps the tests away from the
    // user's real settings and data. It has to come before the tests run.
    QStandardPaths::setTestModeEnabled(true);
    TestParaphraseDialogs test;
    // Tells Qt Test where this source lies, as QTEST_MAIN would, so that test data can be found
    // relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paraphrase_dialogs.moc"
