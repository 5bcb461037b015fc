// The direction of words and runs lives in the UI kit, whose word reveal splits text the same way.
export { arrangeWords, wordDirection, type ArrangedParagraph, type ArrangedWord, type WordDirection } from "@zuvo/ui";
