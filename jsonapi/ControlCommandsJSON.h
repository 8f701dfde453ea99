#pragma once

class JSON_object;
class VorlixCoreJSON;

// The core's translation table, the application-window notice, "quit"
// and the hidden pair that reads and writes a line's video encoder.
namespace ControlCommandsJSON {

void setCoreTranslations(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// The pairs in the table's order, copied under its lock.
void getCoreTranslations(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// Only the notice: the engine has no window of its own to move.
void setAppGuiPosition(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// The "quitting" notice, then the core is uninitialised on this worker
// while the event pump still runs, so notice and answer are delivered.
void quit(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

// "encoder": a number whose bits above bit 0 give the line and whose bit
// 0 picks the presentation (1) or the main (0) video stream. The write
// marks the stream's medium handler as under exclusive control (its
// automatic adjustments then leave the encoder alone) and hands "params"
// to the encoder stage; both answer "exclusiveControl" and what the stage
// reports. A missing "encoder" gets no answer at all.
void setEncoderParameters(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getEncoderParameters(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace ControlCommandsJSON
