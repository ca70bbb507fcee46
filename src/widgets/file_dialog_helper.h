#pragma once
// The open-file dialog of the program: Qt's standard dialog, started in the resources folder
// that ships with the program unless the caller names another folder.
#include <QtCore/QString>

#include <optional>

class QWidget;

namespace file_dialog_helper {

// The chosen file's path, or the empty string when the user cancels. Goes through the dialogs
// wrapper, so tests answer it with dialogs::set_next_answer(Answer::file(...)). An empty start
// folder counts as none.
QString get_file_dialog(QWidget* parent = nullptr, const QString& caption = QStringLiteral("Open File"),
                        const QString& filter = QStringLiteral("All Files (*)"),
                        const std::optional<QString>& start_folder = std::nullopt);
// Another name for get_file_dialog.
QString get_open_file(QWidget* parent = nullptr, const QString& caption = QStringLiteral("Open File"),
                      const QString& filter = QStringLiteral("All Files (*)"),
                      const std::optional<QString>& start_folder = std::nullopt);

// internal
// config::resource_dir() when it is an existing folder, else the user's home folder.
QString _default_folder();

}  // namespace file_dialog_helper
