// quarn-sensor's log on stderr: one line per received frame and per break burst, at most
// kLogPerSecond in a second of the sensor's time; the rest of that second is counted and said
// in one line, so that a flood of frames cannot flood the log.
#ifndef SENSOR_PROGRAM_FRAME_LOG_H
#define SENSOR_PROGRAM_FRAME_LOG_H

#include <string>

namespace sensor_program {

constexpr int kLogPerSecond = 20;

// Takes a line of the sensor's record (a record listener); logs frames and bursts.
void log_record_line(const std::string& line);
// Says what the last second still holds; at the end.
void log_held();

}  // namespace sensor_program

#endif
