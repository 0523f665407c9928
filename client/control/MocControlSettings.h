#pragma once
// Settings, boot mouse and jiggle from the control socket:
//   settings get SECTION.KEY        one value of the settings file's record
//   settings set SECTION.KEY VALUE  the same type and range checks as loading
//                                   the file, then what the settings window
//                                   does for that control (theme, font scale,
//                                   picture requests, legacy keyboard...);
//                                   saved at exit like every change
//   bootmouse on|off                the toolbar's boot-mouse toggle
//   jiggle on|off                   the menu's jiggle toggle
// Main thread; bootmouse polls until its sequence has run.

class MocControlDispatcher;

namespace MocControlSettings {

// Main thread, from MocControlCommands::RegisterAll.
void Register(MocControlDispatcher& dispatcher);

} // namespace MocControlSettings
