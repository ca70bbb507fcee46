/*
 * Lets the user pick a notebook title or type one, with the line edit as the single source of the
 * answer. Selecting a list entry merely copies its title into the edit, where it can be changed.
 * OK and a double click both end in `accept`, which stores the trimmed text for the caller.
 */
#include "ui/notebook_selector_dialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

NotebookSelectorDialog::NotebookSelectorDialog(QWidget* parent, const QStringList& notebook_titles) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select Notebook"));
    setWindowModality(Qt::WindowModal);
    resize(520, 360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* prompt = new QLabel(QStringLiteral("Choose an existing notebook or type a title for a new one:"), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Titles are the user's own text: never taken for markup.
    for (const QString& title : notebook_titles) list_->addItem(title);
    layout->addWidget(list_, 1);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Notebook title:"), this));
    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText(QStringLiteral("Type a new title or edit the selected one"));
    row->addWidget(edit_, 1);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NotebookSelectorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &NotebookSelectorDialog::reject);

    // Connected before a row is selected below. The item is null when the list loses its current
    // entry, and the typed text is then kept.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) edit_->setText(item->text());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { accept(); });

    if (list_->count() > 0) {
        list_->setCurrentRow(0);
        edit_->setText(list_->item(0)->text());
    }
    edit_->setFocus();
}

void NotebookSelectorDialog::accept()
{
    // "  Ideas " is stored as "Ideas"; a blank title keeps the dialog open and returns the focus
    // to the edit.
    const QString title = edit_->text().trimmed();
    if (title.isEmpty()) {
        edit_->setFocus();
        return;
    }
    // Stored before the base call, which emits `accepted`, so a listener can already read the
    // title.
    selected_ = title;
    QDialog::accept();
}
