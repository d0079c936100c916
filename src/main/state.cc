// The main module's state, global to KORVANE, and its initial values.
#include "main/korvane.h"

#include "main/cycle.h"

namespace korvane {

dos::List<Text, 18> RecentLines;
dos::List<Int16, 18> RecentColours;
dos::List<Text, 26> DriveList;
dos::List<std::int32_t, 26> DriveHits;
dos::List<Text, 99> TargetList;
Text BlankRow;
Text FindBuffer;

Int16 CountryCode = 0;
Text RequestDir;
Text DrivesText;
Int16 DriveCount = 0;
Text LogFile;
Int16 DateStyle = 2;
Text RequestDrive;

Text RequestPath;
Text BatchPath;
Int16 TargetCount = 0;
Int16 BlankPos = 0;
ClockSnapshot Snapshot;

Text LineText;
Text CurrentDrive;

Int16 BatchFault = 0;
Int16 ReadFault = 0;
bool BatchMade = false;
std::deque<Text> ShownRequests;
std::deque<Text> ReportedLines;

void make_state() {
  RecentLines = {};
  for (int i = 1; i <= 18; ++i) RecentColours.at(i) = kActivityColour;
  DriveList = {};
  DriveHits = {};
  TargetList = {};
  BlankRow = dos::repeat(kActivityWidth, ' ');
  FindBuffer = dos::repeat(128, 0);
  CountryCode = 0;
  RequestDir.clear();
  DrivesText.clear();
  DriveCount = 0;
  LogFile.clear();
  DateStyle = 2;
  RequestDrive.clear();
  RequestPath.clear();
  BatchPath.clear();
  TargetCount = 0;
  BlankPos = 0;
  Snapshot = {};
  LineText.clear();
  CurrentDrive.clear();
  BatchFault = 0;
  ReadFault = 0;
  BatchMade = false;
  ShownRequests.clear();
  ReportedLines.clear();
}

}  // namespace korvane
