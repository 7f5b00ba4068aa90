// Error reporting: the first-error rule, the errno map, the full error text and the four
// exception classes that carry an engine code across code that unwinds by exception.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <utility>

// Process-wide error state (one thread per process).
extern int Vstat1;            // status of the last failed operation
extern int Errtvl;            // code of the recorded first error, 0 when none
extern char Errmes[256];      // 8-bit detail text of the first error
extern char16_t StuErrmes[258];  // 16-bit detail text of the first error
extern int Tvlerrno;          // system error number last given to set_vstat1
extern int SErrtvl0, SErrtvl1;
extern char SErrmes0[256], SErrmes1[256];
extern int Verrl;             // error line system variable
extern char Verrp[255];       // error program system variable

// Texts of the engine codes 0..171, read by the exception classes.
extern const char* const errorMessages[172];

// System error numbers mapped to (engine code, text); errno values not listed give code 25.
namespace MapSysToTvlError {
extern const std::map<int, std::pair<int, const char*>> statErrors;
}

// Records the error (first-error rule) and returns minus the code; 0 for code 0.
int err_tvl(int16_t code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int err_tvl_stu(int16_t code, const char16_t* text);
int raz_err();
int set_vstat1(int sys_errno);
void gt_erm(char* out);                 // out: 256 bytes
void get_UtfErrorMessage(char* out);    // out: 256 bytes
int get_last_errtvl();
const char* get_last_errmes();
[[noreturn]] void final_error(const char* text);
[[noreturn]] void throwException(int status);

class PAFICException : public std::exception {
public:
    const char* what() const noexcept override;
};
class ERINTException : public std::exception {
public:
    const char* what() const noexcept override;
};
class PLUMEMException : public std::exception {
public:
    const char* what() const noexcept override;
};
class ERDEFException : public std::exception {
public:
    const char* what() const noexcept override;
};
