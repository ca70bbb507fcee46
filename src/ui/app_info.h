#pragma once
// Who makes the program and how to reach them, in one place: the About box, the disclaimer and
// the support mail links all read these.
#include <QtCore/QString>

namespace app_info {

inline const QString PRODUCT_NAME = QStringLiteral("Quenmira");
inline const QString VERSION = QStringLiteral(QUENMIRA_VERSION);  // "1.0.0.2"
inline const QString RELEASE = QStringLiteral("Mk2");
inline const QString DEVELOPER_NAME = QStringLiteral("Brenwold Digital Hub");
inline const QString SUPPORTER_NAME = QStringLiteral("Brenwold Consulting");
inline const QString SUPPORT_MAILBOX = QStringLiteral("support@brenwold.com");

}  // namespace app_info
