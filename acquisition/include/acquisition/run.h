#pragma once
// Start and stop of a communication run and the choice of its data file.
#include <QDate>
#include <QString>
#include <QStringList>

#include "base/station.h"

namespace acquisition {

void StartCommunication(Station& st);
void StopCommunication(Station& st);
// The data file of the new run, or empty when there is none; sets
// InitialTime whenever it returns a name. Throws IoError.
QString ChooseDataFile(Station& st);

// The run's data file was found gone from a folder that stays (`reason`:
// what the append found): the run goes on in a new data file under the next
// automatic name of that folder, whatever the naming setting; the listeners
// hear dataFileReplaced and the operator is told once, with both names. The
// run's time and its waiting readings go on as they are. Throws IoError,
// naming the lost file, when no new file can be made.
void ReplaceLostDataFile(Station& st, const QString& reason);

// The automatic names of one day in the order they are tried: letters a..z,
// then z0..z9 and za..zz, all still 8.3 names that sort after the letters.
QStringList AutoDataFileNames(const QString& workDir, const QDate& day);

void menuStartStopClick(Station& st);
void ComStateDblClick(Station& st);
// CanClose: true when the main window may close.
bool FormCloseQuery(Station& st);

}  // namespace acquisition
