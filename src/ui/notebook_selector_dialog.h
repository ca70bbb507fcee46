#pragma once
// A small chooser: an existing notebook title from a list, or a new one typed in.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QLineEdit;
class QListWidget;

class NotebookSelectorDialog : public QDialog {
    Q_OBJECT
public:
    explicit NotebookSelectorDialog(QWidget* parent = nullptr, const QStringList& notebook_titles = {});

    // The chosen title, trimmed; empty unless the dialog was accepted.
    QString selected_title() const { return selected_; }

    QListWidget* list() const { return list_; }
    QLineEdit* title_edit() const { return edit_; }

public Q_SLOTS:
    void accept() override;

private:
    QListWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QString selected_;
};
