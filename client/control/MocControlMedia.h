#pragma once
// Control commands of screenshots and recording:
//
//   screenshot [--file PATH]   arms a screenshot as the toolbar's camera
//                              button does (or into PATH, overwritten without
//                              asking) and answers once the file is complete
//   record start|stop|status   the toolbar's record button and the state of
//                              the recording; stop answers after the MP4's
//                              trailer is written
//
// Main thread; a screenshot's answer is polled from the main loop.

class MocControlDispatcher;

class MocControlMedia {
public:
    static void Register(MocControlDispatcher& dispatcher);
};
