// Importing recordings made elsewhere: the "More" entry, the dialog and its toasts.
import type { Namespace } from "../../catalog";
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("zh-CN", x);
const hours = (x: number) => plural("zh-CN", x, { other: "# 小时" });

export const importZh: Namespace = {
  menuEntry: "导入录音",
  menuPercent: (x: number) => `${n(x)}%`,
  importingLabel: (title: string, x: number) => `正在导入 ${title}，${n(x)}%`,
  title: "导入录音",
  hint: "按录音的先后顺序添加所有部分。点按“转写”后，它们会作为一条录音一起转写。",
  titleField: "标题",
  empty: "添加这条录音的文件以导入。",
  addFiles: "添加文件",
  moveUp: "上移",
  moveDown: "下移",
  remove: "移除",
  waiting: "等待中",
  preparing: "正在准备",
  sendingPercent: (x: number) => `正在发送 · ${n(x)}%`,
  sent: "已发送",
  failed: "无法发送",
  startingTranscript: "正在开始转写",
  files: (x: number) => plural("zh-CN", x, { other: "# 个文件" }),
  cancel: "取消",
  transcribe: "转写",
  transcribeFiles: (x: number) => `转写 ${n(x)} 个文件`,
  stop: "停止",
  tryAgain: "重试",
  hide: "隐藏",
  stopTitle: "停止本次导入？",
  stopText: "已发送的内容会被丢弃，不会进行任何转写。",
  togetherTooLong: (x: number) => `这些文件合计超过 ${hours(x)}，即单条录音的最长时长。请分成两条导入。`,
  notEnoughMinutes: "本月剩余的分钟数不足以转写全部内容。",
  noMinutes: "本月分钟数已用完。",
  transcribing: "正在转写你的录音",
  open: "打开",
  leftOutOne: "有一个文件未添加",
  leftOutMany: (x: number) => `有 ${n(x)} 个文件未添加`,
  leftOutType: "请选择音频或视频文件：MP3、M4A、WAV、FLAC、Ogg、WebM 或 MP4。",
  leftOutSize: (x: number) => `可导入不超过 ${n(x)} MB 的文件。`,
  leftOutLength: (x: number) => `可导入时长不超过 ${hours(x)}的文件。`,
  leftOutCount: (x: number) => `一条录音最多包含 ${n(x)} 个文件。`,
};
