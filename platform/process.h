// Process-wide settings. For the program's entry only, before anything is opened.
#pragma once

namespace com::quillfen::upload::platform {

// Makes a console or a peer that has gone away harmless: a write to it fails instead of ending
// the process, and a standard stream that was closed from the start writes to nowhere.
void prepareProcess();

}  // namespace com::quillfen::upload::platform
