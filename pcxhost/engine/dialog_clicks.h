// The host's clicks on the filter's dialogs, made as a person makes them between two
// looks of the filter at its input: at each poll of the message queue the next click
// asked for goes to the item of the dialog active then, one a poll, in order. The
// import's watch, when set, looks at every poll after that. The platform has one
// poll observer; this holds it while a click waits or a watch is set. Used under the
// platform lock.
#pragma once

// A click on the item `id` of the active dialog, at the first poll with none yet.
void ClickAtNextPoll(int id);
// The clicks not made yet are dropped.
void DropClicks();

using PollWatch = void (*)(void* context);
// Called at every poll until it is set to null.
void SetPollWatch(PollWatch watch, void* context);
