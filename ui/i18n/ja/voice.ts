import type { VoiceTexts } from "../voice";

export const voice: VoiceTexts = {
  button: {
    label: "音声入力",
    stop: "聞き取りを停止",
    tipCloud: "音声（ブラウザ認識 · クラウド文字起こしで補完）",
    tipBrowser: "音声入力（ブラウザ認識）",
    tipNone: "音声に対応していません",
  },
  hint: {
    recording: "録音中… もう一度タップで停止して文字起こし",
    listening: "聞き取り中… · もう一度タップで停止",
  },
  notice: {
    unsupported: "音声認識に対応していません — Chrome/Edge かクラウド音声を使ってください",
    voiceError: "音声エラー：{error}（マイクの使用を許可してください）",
    noMicrophone: "マイクを使用できません",
    tooShort: "録音が短すぎます",
    nothingHeard: "音声を認識できませんでした",
  },
  speak: {
    label: "返信を読み上げ",
    speaking: "読み上げ中",
  },
};
