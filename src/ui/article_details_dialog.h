#pragma once
// The review fields of one article, read-only but selectable, with Print, Notes and Close. It
// knows nothing of the store: it shows the map it is given and hands printing and notes to the
// caller's callbacks, whose errors it logs and never lets escape.
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class ArticleDetailsDialog : public QDialog {
    Q_OBJECT
public:
    using PrintCallback = std::function<void()>;
    using NotesCallback = std::function<void(QWidget* parent)>;

    // `details` is an article details map (or an article-data map); keys without a row are
    // ignored. Built, sized and placed here; the caller shows it.
    explicit ArticleDetailsDialog(const FieldMap& details, PrintCallback on_print = {}, NotesCallback on_open_notes = {},
                                  QWidget* parent = nullptr);

    // internal
    struct Row {
        QString key;
        QString label;
        QStringList alternatives;  // keys read, in order, when the key's value is missing or empty
    };
    static const QList<Row>& _rows();
    // The text a row shows, or nullopt when the row is left out.
    static std::optional<QString> _get_value(const FieldMap& details, const Row& row);
    // Colours from the palette, so the dialog reads well in light and dark modes.
    static QString _style_sheet(const QPalette& palette);
    void _on_print();
    void _on_open_notes();

private:
    void _place();

    PrintCallback on_print_;
    NotesCallback on_open_notes_;
};
