import "./main.css";
import { startPage } from "./brand";

startPage();
