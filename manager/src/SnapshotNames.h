// Names the player and the thumbnail loader share: the snapshot folder and file names
// made safe from recorder data.
#pragma once

#include <QString>

namespace SnapshotNames {

// Snapshot folder ("<data folder>/Snapshot/").
QString SnapshotFolder();

// A file or folder name from recorder data: no separators, no "..", no control
// characters; "unknown" when nothing is left.
QString SafeName(const QString& strName);

}  // namespace SnapshotNames
