/*
 * Keeps a modal busy box on screen for as long as its object lives, and turns a dismissal by the
 * user into a set cancel flag.
 */
#include "widgets/ai_wait.h"

#include <QtWidgets/QProgressDialog>

namespace ai_wait {

CancelBox::CancelBox(QWidget* parent, const QString& label, ai_handler::CancelFlag flag)
    : box_(new QProgressDialog(label, QStringLiteral("Cancel"), 0, 0, parent))
{
    box_->setObjectName(QStringLiteral("ai_wait_box"));
    box_->setWindowTitle(QStringLiteral("Quenmira"));
    box_->setWindowModality(Qt::ApplicationModal);
    box_->setAutoClose(false);
    box_->setAutoReset(false);
    box_->setMinimumDuration(0);
    const auto cancel = [flag]() { flag->store(true); };
    QObject::connect(box_, &QProgressDialog::canceled, box_, cancel);
    QObject::connect(box_, &QDialog::rejected, box_, cancel);
    box_->show();
}

CancelBox::~CancelBox()
{
    // Hidden at once, since deleteLater frees the box only when the event loop runs again.
    box_->hide();
    box_->deleteLater();
}

}  // namespace ai_wait
