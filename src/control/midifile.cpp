#include "midifile.h"

#include <QFileInfo>

namespace MidiFile {

QString startPath(const QString &heldPath)
{
#ifdef Q_OS_WIN
    return heldPath;
#else
    return QLatin1Char('/') + heldPath;
#endif
}

bool hasMidiName(const QString &path)
{
    return path.endsWith(QLatin1String(".mid"), Qt::CaseSensitive);
}

bool existsAtStartPath(const QString &heldPath)
{
    return QFileInfo::exists(startPath(heldPath));
}

bool isStartable(const QString &path)
{
    return QFileInfo::exists(path) && hasMidiName(path);
}

} // namespace MidiFile
