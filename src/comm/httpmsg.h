// Reason phrases of HTTP statuses, looked up by status class and the remainder within the class.
#pragma once

// The phrase of status class * 100 + index (class 1 to 5, index 0 to 99); null for a class
// outside 1 to 5, a negative index or one beyond the class's rows (100: 3 rows, 200: 11,
// 300: 11, 400: 51, 500: 8). Statuses without a phrase of their own give an empty text.
const char* getHttpMessage(int status_class, int index);
