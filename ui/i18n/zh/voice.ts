import type { VoiceTexts } from "../voice";

export const voice: VoiceTexts = {
  button: {
    label: "语音输入",
    stop: "停止聆听",
    tipCloud: "语音（浏览器识别 · 云端转写备用）",
    tipBrowser: "语音输入（浏览器识别）",
    tipNone: "不支持语音",
  },
  hint: {
    recording: "正在录音… 再点一次停止并转写",
    listening: "正在聆听… · 再点一次停止",
  },
  notice: {
    unsupported: "不支持语音识别 —— 请使用 Chrome/Edge 或云端语音",
    voiceError: "语音出错：{error}（请允许使用麦克风）",
    noMicrophone: "麦克风不可用",
    tooShort: "录音太短",
    nothingHeard: "没有识别到语音",
  },
  speak: {
    label: "朗读回复",
    speaking: "正在朗读",
  },
};
