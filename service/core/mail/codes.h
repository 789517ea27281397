// Finding a verification code in a received message.
//
// The rule, in order:
//  1. A link whose query has a parameter named code, otp, pin, passcode,
//     verification_code or verify_code with a value of 4–8 letters or digits gives
//     that value.
//  2. Otherwise links are set aside (numbers inside URLs are never codes) and the
//     subject and body are searched for a keyword: "code", "OTP", "passcode", "PIN",
//     "one-time", "验证码", "校验码", "动态码", "确认码", "安全码", "驗證碼".
//  3. After each keyword (within about 25 characters), else before it (about 15
//     characters), the first token that is 4–8 digits, or 6–8 capital letters and
//     digits with at least two digits, is the code, unless it is part of a
//     date, time, phone number or decimal (joined to another number by "-", "/", ":",
//     ".", a space, or starting with "+"), or a 4-digit year from 1900 to 2099.
//  4. No keyword, no code.
#pragma once

#include <string>
#include <string_view>

namespace morvex::service::mail {

std::string find_verification_code(std::string_view subject, std::string_view body);

}  // namespace morvex::service::mail
