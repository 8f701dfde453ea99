#pragma once

class JSON_object;
class VorlixCoreJSON;

// The recording, playback and transcoding commands. They answer nothing
// when they succeed: a recording's progress and end come as
// "recordingCallNotification", and a playback or transcoding that cannot
// start is reported only by its failure event ("STOPPED", 0 %, the
// worker's error text), never by an error word.
namespace RecordingCommandsJSON {

void startRecordingCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void stopRecordingCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void startPlaybackRecordedCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void stopPlaybackRecordedCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// "filepath" names the output file inside the recordings folder: a path
// that could leave it (absolute, a separator, "..") or a control
// character is refused as a wrong parameter.
void startTranscodingRecordedCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void stopTranscodingRecordedCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace RecordingCommandsJSON
