#pragma once
// Work run without the interpreter lock reads the process configuration as it goes (the grid that
// every loaded vertex snaps to, the bound of what a load may expand into). A change of the
// configuration waits until no such work runs, and such work waits to start while a change is
// waiting: each call sees one configuration from its start to its end, whatever other threads set
// meanwhile (a grid set halfway through a load snapped part of the file to each grid).

namespace rindle::py {

// Held by work without the interpreter lock: made after the lock is released (it may wait for a
// change to finish), gone before the lock is taken again.
class UnlockedWork {
public:
    UnlockedWork();
    ~UnlockedWork();
    UnlockedWork(const UnlockedWork&) = delete;
    UnlockedWork& operator=(const UnlockedWork&) = delete;
};

// Held around the writes of a configuration change, made with the interpreter lock held: waits,
// with the lock released, until no unlocked work runs. A thread never waits for itself: Python
// code run inside its own unlocked work or change (a reference released there) that starts the
// other goes on.
class ConfigurationChange {
public:
    ConfigurationChange();
    ~ConfigurationChange();
    ConfigurationChange(const ConfigurationChange&) = delete;
    ConfigurationChange& operator=(const ConfigurationChange&) = delete;
};

}  // namespace rindle::py
