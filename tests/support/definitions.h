// The host's side of class definitions in the evaluator's tests. A definition of a kind names a
// class by an abbreviation; its number (2000 on, never a class number) is what the kind's list
// holds, the kind's resolver gives for the abbreviation, and the converter maps back to the
// class. Numbers are unique across kinds, so one converter serves every kind, kind 0 included
// (an abbreviation alone resolved through a kind's resolver).
#pragma once

namespace tvltest {

// Registers the resolvers and the converter for every kind; once per process (the engine
// start-up stand-in calls it).
void register_definitions();

// One definition for a test: listed first in the kind's list while it lives, then removed.
class test_definition {
public:
    test_definition(int kind, const char* abbreviation, int cls);
    ~test_definition();
    test_definition(const test_definition&) = delete;
    test_definition& operator=(const test_definition&) = delete;
    // The definition number, 0 when the table was full.
    int number() const { return number_; }

private:
    int kind_;
    int number_ = 0;
};

}  // namespace tvltest
