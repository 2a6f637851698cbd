#pragma once
// calvor.cfg: four lines COM=, SAMPLE_TIME=, WORK_DIR=, AUTO_FILE=.
#include <QString>

#include "mainstate.h"

class Operator;

// The configuration file's path for a program living in programDir.
QString ConfigPathFor(const QString& programDir);

// Sets ConfigPath := configPath and reads the file into the record. An
// incomplete result brings the information box and then op.editOptions().
// A file-system failure throws IoError (no message, no dialog then).
void ReadConfiguration(MainState& s, Operator& op, const QString& configPath);

// Writes the four lines at ConfigPath; throws IoError on failure.
void WriteConfiguration(const MainState& s);

bool DirectoryExists(const QString& path);
