// The fixed texts with which credential operations fail. The web interface shows the Chinese
// sentences and branches on the upper-case codes, so each is kept exactly.
#pragma once

namespace orvane::classroom {

inline constexpr char k_text_lock_broken[] = "Windows 凭据管理器暂时不可用。";
inline constexpr char k_text_access[] = "无法访问 Windows 凭据管理器。";
inline constexpr char k_text_token_read[] = "无法读取 Windows 凭据管理器中的身份信息。";
inline constexpr char k_text_token_malformed[] = "本机身份凭据格式不正确，请重新建立身份。";
inline constexpr char k_text_token_write[] = "无法把身份凭据保存到 Windows 凭据管理器。";
inline constexpr char k_text_token_delete[] = "无法从 Windows 凭据管理器删除身份凭据。";
inline constexpr char k_text_classroom_token_clear[] = "无法清除本机教室身份，请继续完成更换班级。";
inline constexpr char k_text_release_read[] = "无法读取本机更换班级恢复记录。";
// The record was sealed with a key that is lost or refused: it can never be read again, only
// deleted, after which the class is recovered with its recovery code.
inline constexpr char k_text_release_key_lost[] =
    "本机更换班级恢复记录的加密密钥已丢失或不安全，记录已无法读取。";
inline constexpr char k_text_release_corrupt[] = "本机更换班级恢复记录已损坏，请联系维护人员。";
inline constexpr char k_text_release_encode[] = "无法编码本机更换班级恢复记录。";
inline constexpr char k_text_release_write[] = "无法安全保存更换班级恢复记录，本次操作未发送。";
inline constexpr char k_text_release_clear[] = "无法清除本机更换班级恢复记录，请重试。";
inline constexpr char k_text_binding_encode[] = "无法编码本机教室归属信息。";
inline constexpr char k_text_binding_write[] = "无法保存本机教室归属信息。";
inline constexpr char k_text_session_read[] = "无法读取本机教师会话信息。";
inline constexpr char k_text_session_corrupt[] = "本机教师会话信息已损坏，请重新登录。";
inline constexpr char k_text_session_clear[] = "无法清除本机教师会话信息。";
inline constexpr char k_text_refresh_attempt_clear[] = "无法清除本机教师续期记录。";
inline constexpr char k_text_session_metadata_left[] = "教师会话已退出，但旧会话元信息未清除：";

inline constexpr char k_code_release_pending[] = "NATIVE_CLASSROOM_RELEASE_PENDING";
inline constexpr char k_code_identity_changed[] = "NATIVE_IDENTITY_CHANGED";
inline constexpr char k_code_identity_missing[] = "NATIVE_IDENTITY_MISSING";
inline constexpr char k_code_response_invalid[] = "NATIVE_IDENTITY_RESPONSE_INVALID";

// Teacher session operations.
inline constexpr char k_text_served_token_invalid[] = "服务器返回的身份凭据格式不正确。";
inline constexpr char k_text_refresh_token_changed[] = "本机教师登录凭据已变化。";
inline constexpr char k_text_session_invalid[] = "本机教师会话信息无效。";
inline constexpr char k_text_refresh_attempt_create[] = "无法创建教师续期记录。";
inline constexpr char k_text_session_save[] = "无法安全保存教师会话，请重新登录。";
inline constexpr char k_text_teacher_sign_in[] = "请先登录教师账号。";
inline constexpr char k_text_teacher_token_malformed[] = "本机身份凭据格式不正确，请重新登录。";
inline constexpr char k_text_refresh_attempt_read[] = "无法读取教师续期记录，请稍后重试。";
inline constexpr char k_text_refresh_attempt_corrupt[] = "本机教师续期记录损坏，请重新登录。";
inline constexpr char k_text_refresh_attempt_write[] = "无法保存教师续期记录，请稍后重试。";

} // namespace orvane::classroom
