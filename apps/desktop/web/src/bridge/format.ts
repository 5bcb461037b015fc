// The meter scale and the "HH:MM:SS" formatter of the shared application, without the rest of it.
export { levelOf, meterScale } from "@zuvo/app/meter";
export { elapsedText } from "@zuvo/app/format";
