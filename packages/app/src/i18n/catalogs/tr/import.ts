// Turkish texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const hours = (n: number) => plural("tr", n, { one: "# saat", other: "# saat" });
const num = (n: number) => formatNumber("tr", n);

export const importTr = {
  menuEntry: "Kayıt içe aktar",
  menuPercent: (n: number) => `%${num(n)}`,
  importingLabel: (title: string, n: number) => `İçe aktarılıyor: ${title}, %${num(n)}`,
  title: "Kayıt içe aktar",
  hint: "Tüm parçaları kaydedildikleri sırayla ekleyin. “Dökümü çıkar” düğmesine bastığınızda hepsinin dökümü tek bir kayıt olarak birlikte çıkarılır.",
  titleField: "Başlık",
  empty: "İçe aktarmak için kaydın dosyalarını ekleyin.",
  addFiles: "Dosya ekle",
  moveUp: "Yukarı taşı",
  moveDown: "Aşağı taşı",
  remove: "Kaldır",
  waiting: "Bekliyor",
  preparing: "Hazırlanıyor",
  sendingPercent: (n: number) => `Gönderiliyor · %${num(n)}`,
  sent: "Gönderildi",
  failed: "Gönderilemedi",
  startingTranscript: "Döküm başlatılıyor",
  files: (n: number) => plural("tr", n, { one: "# dosya", other: "# dosya" }),
  cancel: "İptal",
  transcribe: "Dökümü çıkar",
  transcribeFiles: (n: number) => `${num(n)} dosyanın dökümünü çıkar`,
  stop: "Durdur",
  tryAgain: "Tekrar dene",
  hide: "Gizle",
  stopTitle: "İçe aktarma durdurulsun mu?",
  stopText: "Gönderilenler silinir ve hiçbir şeyin dökümü çıkarılmaz.",
  togetherTooLong: (n: number) =>
    `Bunların toplam süresi ${hours(n)} sınırını aşıyor; bir kayıt en fazla bu kadar olabilir. İki ayrı kayıt olarak içe aktarın.`,
  notEnoughMinutes: "Bu ay kalan dakikalarınız tamamına yetmiyor.",
  noMinutes: "Bu ay için dakikanız kalmadı.",
  transcribing: "Kaydınızın dökümü çıkarılıyor",
  open: "Aç",
  leftOutOne: "Bir dosya dışarıda kaldı",
  leftOutMany: (n: number) => `${num(n)} dosya dışarıda kaldı`,
  leftOutType: "Bir ses ya da video dosyası seçin: MP3, M4A, WAV, FLAC, Ogg, WebM veya MP4.",
  leftOutSize: (n: number) => `En fazla ${num(n)} MB boyutundaki dosyalar içe aktarılabilir.`,
  leftOutLength: (n: number) => `En fazla ${hours(n)} uzunluğundaki dosyalar içe aktarılabilir.`,
  leftOutCount: (n: number) => `Bir kayıt en fazla ${num(n)} dosyadan oluşabilir.`,
};
