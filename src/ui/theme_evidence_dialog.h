#pragma once
// The full evidence of one theme in one article, grouped by the review field it came from.
#include "modules/theme_matrix_service.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QShowEvent;

class ThemeEvidenceDialog : public QDialog {
    Q_OBJECT
public:
    // Headings of the review fields evidence comes from; any other field is headed by its name.
    static const QMap<QString, QString> FIELD_LABELS;

    ThemeEvidenceDialog(QWidget* parent, const QString& theme_label, const QString& article_citation,
                        const std::optional<theme_matrix_service::ThemeEvidenceSummary>& summary);

    QLabel* header_label = nullptr;
    QPlainTextEdit* evidence_view = nullptr;

    // The text of the evidence box for a cell (absent: no cell).
    static QString _evidence_text(const std::optional<theme_matrix_service::ThemeEvidenceSummary>& summary);
    // "&", "<" and ">" as entities: the header is rich text and the label and citation are not.
    static QString _escape_header_text(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool centred_ = false;
};
