// A search snippet on screen: matched words in bold, everything as text (never markup).
import { snippetParts } from "./model";

export function Snippet({ text }: { text: string }) {
  return (
    <span dir="auto" data-snippet="">
      {snippetParts(text).map((p, i) => (p.bold ? <strong key={i}>{p.text}</strong> : <span key={i}>{p.text}</span>))}
    </span>
  );
}
